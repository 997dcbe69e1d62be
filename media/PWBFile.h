// The record container: a file object laid over another one (the parent stream), holding a 64-byte
// file header and then a tree of nested records. While a record is entered, reads, writes, seeks and
// lengths are those of that record's body.
//
// File header, 64 bytes, little-endian:
//   0  8  signature ("Varni" 1A 00 00 unless replaced process-wide)
//   8  4  type id (FFFFFFFF for kinds that carry only a type text)
//  12  4  reserved, 0 (a reader refuses any other value)
//  16 48  type text, at most 41 characters, zero padded
// A finished file has bytes 48-63 rewritten as the root record's head (8 zero bytes and the 64-bit
// length of everything after the header); a reader ignores them and takes the root record to reach
// to the end of the parent stream.
//
// Record head, 16 bytes: an 8-byte id (ASCII padded with blanks) and the unsigned 64-bit body length
// (all ones: to the end of the enclosing record). Records follow one another inside their parent's
// body; the user decides which records nest by descending into them.
//
// A reader checks every record against what is left of its enclosing record and bounds the nesting.
#pragma once
#include <cstdint>

#include "base/FileObject.h"

struct PWBFileHeader {
  uint8_t signature[8];
  uint32_t typeId;
  uint32_t reserved;
  char typeText[48];
};

struct PWBRecordFrame {
  PWBRecordFrame* next;  // the enclosing record
  int32_t writeFlag;     // 1: entered in write mode
  uint64_t bodyStart;    // position of the first body byte in the parent stream
  uint8_t id[8];
  uint64_t length;  // body length as known so far
};

class PWBFile : public UVOFileObject {
  UVO_DECLARE_CLASS(PWBFile)

 public:
  static constexpr uint32_t kHeaderSize = 64;
  static constexpr uint32_t kRecordHeadSize = 16;
  static constexpr uint32_t kMaxTypeText = 41;
  static constexpr uint64_t kToEnd = ~uint64_t(0);
  // Records open at once, the root included; a deeper descent fails.
  static constexpr uint32_t kMaxDepth = 128;

  static constexpr uint32_t kTypeArchive = 0x02000400u;
  static constexpr uint32_t kTypeMedia = 0x03000100u;
  static constexpr uint32_t kTypeSurfaceAttributes = 0x03001100u;
  static constexpr uint32_t kTypeModel = 0x03001200u;
  static constexpr uint32_t kTypeTextOnly = 0xFFFFFFFFu;

  PWBFile() = default;
  PWBFile(const PWBFile&) = delete;
  PWBFile& operator=(const PWBFile&) = delete;
  ~PWBFile() override;

  // Opens the container at the parent's position (closing what is open first). Write mode when the
  // parent was opened with the create flag and a header is given: the header is written. Otherwise
  // the header is read and checked. Either way the root record is entered. 0 done, 1 failure.
  int32_t Open(UVOFileObject* parent, const PWBFileHeader* header);
  // Leaves every open record (rewriting each head in write mode, the root's last), deletes an owned
  // stream and detaches the parent.
  void Close();

  // Fills a header with the current signature, the type id, reserved 0 and the type text (null: the
  // built-in text of the type id), cut to 41 characters and zero padded.
  static void MakeFileHeader(PWBFileHeader* header, uint32_t typeId, const char* typeText);
  // The built-in type text of a type id ("undefined PWB file" for unknown ids).
  static const char* GetBuiltInTypeText(uint32_t typeId);
  static void GetSignature(uint8_t signature[8]);
  static void SetSignature(const uint8_t signature[8]);
  // The 64 header bytes in their stored form, and back.
  static void EncodeHeader(const PWBFileHeader& header, uint8_t bytes[kHeaderSize]);
  static void DecodeHeader(const uint8_t bytes[kHeaderSize], PWBFileHeader* header);

  // Enters a record; an id is 8 bytes. Write mode: writes a head with the id (required) and length 0. Read mode: reads
  // heads inside the current record until one has the id (null: the next record), skipping others by
  // their length. 0 entered, 1 not found or failed (a record claiming more than its enclosing record
  // holds, or nesting deeper than kMaxDepth, fails too).
  virtual int32_t DescendFile(const char* id);
  // Leaves the current record (write mode: its head is rewritten with the final length), leaving the
  // parent just after its body. Always 0.
  virtual int32_t AscendFile();

  UVOFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override { return uint32_t(GetLargeLength()); }
  uint32_t Seek(int32_t offset, int32_t origin) override { return uint32_t(SeekLarge(offset, origin)); }
  uint32_t GetPointer() override { return uint32_t(GetLargePointer()); }
  int32_t SetEndOfFile() override;
  uint64_t GetLargeLength() override;
  uint64_t SeekLarge(int64_t offset, int32_t origin) override;
  uint64_t GetLargePointer() override;

  bool IsOpen() const { return parent_ != nullptr; }
  bool IsWriteMode() const { return (openFlags_ & modeCreate) != 0; }
  UVOFileObject* GetParentStream() const { return parent_; }
  const PWBFileHeader& GetFileHeader() const { return header_; }
  // The innermost open record, null when closed.
  const PWBRecordFrame* GetCurrentRecord() const { return frames_; }
  uint32_t GetDepth() const { return depth_; }

 protected:
  bool PushFrame(int32_t writeFlag, uint64_t bodyStart, const uint8_t id[8], uint64_t length);
  void PopFrame();
  // Position in the current record's body (0 when no record is open or the parent stands before it).
  uint64_t RelativePosition();
  // Bytes left in the current record from the current position.
  uint64_t RemainingInRecord();

  UVOFileObject* parent_ = nullptr;
  UVOFileObject* ownedStream_ = nullptr;
  PWBRecordFrame* frames_ = nullptr;
  uint32_t depth_ = 0;
  PWBFileHeader header_{};
};
