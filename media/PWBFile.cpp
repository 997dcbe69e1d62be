/*
 * Lays a tree of length-prefixed records over a parent stream by translating positions in the
 * current record's body to positions in that stream. Open writes or checks the file header and
 * pushes a root frame; DescendFile and AscendFile then push and pop a frame per record, and Read,
 * Write and SeekLarge work against the top one. The parent's own pointer is the current position,
 * so moving the parent directly moves this object too. Written lengths are filled in when a record
 * is left, so the parent must outlive the open records.
 */
#include "media/PWBFile.h"

#include <cstring>

#include "base/Trace.h"
#include "media/LittleEndian.h"

UVO_IMPLEMENT_CLASS(PWBFile, UVOFileObject)

namespace {

// Shared by the whole process: MakeFileHeader stamps it into new headers and Open compares against
// it, so replacing it also changes which existing files Open accepts.
uint8_t g_signature[8] = {'V', 'a', 'r', 'n', 'i', 0x1A, 0x00, 0x00};

const uint8_t kZeroId[8] = {};

void EncodeHead(const uint8_t id[8], uint64_t length, uint8_t bytes[PWBFile::kRecordHeadSize]) {
  std::memcpy(bytes, id, 8);
  StoreLE64(bytes + 8, length);
}

}  // namespace

PWBFile::~PWBFile() { Close(); }

void PWBFile::GetSignature(uint8_t signature[8]) { std::memcpy(signature, g_signature, 8); }

void PWBFile::SetSignature(const uint8_t signature[8]) { std::memcpy(g_signature, signature, 8); }

const char* PWBFile::GetBuiltInTypeText(uint32_t typeId) {
  switch (typeId) {
    case kTypeArchive:
      return "ZAFTU-Archive file";
    case kTypeMedia:
      return "Varni Rasterized Image format";
    case kTypeSurfaceAttributes:
      return "OYR-3D surface attribute file";
    case kTypeModel:
      return "OYR-3D model object file";
    default:
      return "undefined PWB file";
  }
}

void PWBFile::MakeFileHeader(PWBFileHeader* header, uint32_t typeId, const char* typeText) {
  std::memcpy(header->signature, g_signature, 8);
  header->typeId = typeId;
  header->reserved = 0;
  std::memset(header->typeText, 0, sizeof header->typeText);
  const char* text = typeText != nullptr ? typeText : GetBuiltInTypeText(typeId);
  // Stopping at 41 characters in a field of 48 cleared bytes leaves at least seven zeros, so the
  // text is terminated.
  for (uint32_t i = 0; i < kMaxTypeText && text[i] != '\0'; ++i) header->typeText[i] = text[i];
}

void PWBFile::EncodeHeader(const PWBFileHeader& header, uint8_t bytes[kHeaderSize]) {
  std::memcpy(bytes, header.signature, 8);
  StoreLE32(bytes + 8, header.typeId);
  StoreLE32(bytes + 12, header.reserved);
  std::memcpy(bytes + 16, header.typeText, 48);
}

void PWBFile::DecodeHeader(const uint8_t bytes[kHeaderSize], PWBFileHeader* header) {
  std::memcpy(header->signature, bytes, 8);
  header->typeId = LoadLE32(bytes + 8);
  header->reserved = LoadLE32(bytes + 12);
  std::memcpy(header->typeText, bytes + 16, 48);
}

bool PWBFile::PushFrame(int32_t writeFlag, uint64_t bodyStart, const uint8_t id[8], uint64_t length) {
  if (depth_ >= kMaxDepth) {
    TraceMessage("レコードの入れ子が深すぎます。\n");
    return false;
  }
  auto* frame = new PWBRecordFrame;
  if (frame == nullptr) return false;
  frame->next = frames_;
  frame->writeFlag = writeFlag;
  frame->bodyStart = bodyStart;
  std::memcpy(frame->id, id, 8);
  frame->length = length;
  frames_ = frame;
  ++depth_;
  return true;
}

void PWBFile::PopFrame() {
  PWBRecordFrame* frame = frames_;
  if (frame == nullptr) return;
  frames_ = frame->next;
  --depth_;
  delete frame;
}

int32_t PWBFile::Open(UVOFileObject* parent, const PWBFileHeader* header) {
  if (parent_ != nullptr) Close();
  if (parent == nullptr) return 1;
  uint32_t flags = parent->GetOpenFlags();
  uint8_t bytes[kHeaderSize];
  // Creating needs both the flag and a header. With the flag alone the header is read instead, and
  // modeCreate is dropped from openFlags_ so that IsWriteMode agrees.
  if ((flags & modeCreate) != 0 && header != nullptr) {
    EncodeHeader(*header, bytes);
    if (parent->Write(bytes, kHeaderSize) < kHeaderSize) {
      TraceMessage("ファイルヘッダの書き出しに失敗しました。\n");
      return 1;
    }
    header_ = *header;
    parent_ = parent;
    openFlags_ = flags;
    if (!PushFrame(1, parent->GetLargePointer(), kZeroId, 0)) {
      parent_ = nullptr;
      return 1;
    }
    return 0;
  }
  if (parent->Read(bytes, kHeaderSize) < kHeaderSize) {
    TraceMessage("ファイルヘッダの読み込みに失敗しました。\n");
    return 1;
  }
  PWBFileHeader read;
  DecodeHeader(bytes, &read);
  if (read.reserved != 0 || std::memcmp(read.signature, g_signature, 8) != 0) {
    TraceMessage("不正なファイルヘッダです。\n");
    return 1;
  }
  // Both values are positions in the parent, so a container may begin at a nonzero offset: with
  // the header at 100 the body starts at 164, and a parent of 1000 bytes gives a root length of
  // 836.
  uint64_t bodyStart = parent->GetLargePointer();
  uint64_t end = parent->GetLargeLength();
  header_ = read;
  parent_ = parent;
  openFlags_ = flags & ~modeCreate;
  if (!PushFrame(0, bodyStart, kZeroId, end > bodyStart ? end - bodyStart : 0)) {
    parent_ = nullptr;
    return 1;
  }
  return 0;
}

void PWBFile::Close() {
  while (frames_ != nullptr) AscendFile();
  // The stream goes only after the frames: leaving a written record seeks and writes through
  // parent_, which in a duplicate is this same stream.
  if (ownedStream_ != nullptr) {
    delete ownedStream_;
    ownedStream_ = nullptr;
  }
  parent_ = nullptr;
  openFlags_ = 0;
}

uint64_t PWBFile::RelativePosition() {
  if (parent_ == nullptr || frames_ == nullptr) return 0;
  uint64_t position = parent_->GetLargePointer();
  return position > frames_->bodyStart ? position - frames_->bodyStart : 0;
}

uint64_t PWBFile::RemainingInRecord() {
  if (frames_ == nullptr) return 0;
  uint64_t position = RelativePosition();
  return position < frames_->length ? frames_->length - position : 0;
}

int32_t PWBFile::DescendFile(const char* id) {
  if (parent_ == nullptr || frames_ == nullptr) return 1;
  // Tested before any byte is read or written, so a refused descent leaves the parent's position
  // alone and adds no head without a frame.
  if (depth_ >= kMaxDepth) {
    TraceMessage("レコードの入れ子が深すぎます。\n");
    return 1;
  }
  uint8_t head[kRecordHeadSize];
  if (IsWriteMode()) {
    if (id == nullptr) return 1;
    // Length 0 is a placeholder until AscendFile knows the body's size. Eight bytes are copied
    // from id whatever it holds, so shorter names need their padding.
    EncodeHead(reinterpret_cast<const uint8_t*>(id), 0, head);
    if (parent_->Write(head, kRecordHeadSize) < kRecordHeadSize) return 1;
    return PushFrame(1, parent_->GetLargePointer(), head, 0) ? 0 : 1;
  }
  for (;;) {
    // The search runs forward from the current position and does not return there on failure, so
    // finding an earlier record needs a seek back first. Fewer than 16 bytes left in the enclosing
    // record end it.
    if (Read(head, kRecordHeadSize) < kRecordHeadSize) return 1;
    uint64_t length = LoadLE64(head + 8);
    uint64_t left = RemainingInRecord();
    // A record reaching "to the end" ends with its enclosing record; one claiming more than that
    // holds is corrupt, whether or not it is the one looked for.
    bool toEnd = length == kToEnd;
    if (toEnd) {
      length = left;
    } else if (length > left) {
      TraceMessage("レコードの長さが不正です。\n");
      return 1;
    }
    if (id == nullptr || std::memcmp(id, head, 8) == 0) {
      return PushFrame(0, parent_->GetLargePointer(), head, length) ? 0 : 1;
    }
    if (toEnd) return 1;
    // A head at 64 with length 100 has its body at 80, so the next head stands at 180.
    uint64_t next = parent_->GetLargePointer() + length;
    if (parent_->SeekLarge(int64_t(next), seekBegin) != next) return 1;
  }
}

int32_t PWBFile::AscendFile() {
  PWBRecordFrame* frame = frames_;
  if (frame == nullptr || parent_ == nullptr) {
    PopFrame();
    return 0;
  }
  if (frame->writeFlag != 0) {
    // Write does not touch the frame's length, so the position reached is taken in here. The
    // larger value wins: after a seek back to 20, a length of 100 stays 100.
    uint64_t position = RelativePosition();
    if (position > frame->length) frame->length = position;
    uint8_t head[kRecordHeadSize];
    EncodeHead(frame->id, frame->length, head);
    parent_->SeekLarge(int64_t(frame->bodyStart - kRecordHeadSize), seekBegin);
    parent_->Write(head, kRecordHeadSize);
  }
  // Puts the parent behind the body, where the next sibling's head belongs, even if a reader
  // stopped midway. It must precede PopFrame, because SeekLarge measures from the top frame.
  SeekLarge(int64_t(frame->length), seekBegin);
  PopFrame();
  return 0;
}

uint32_t PWBFile::Read(void* buffer, uint32_t count) {
  if (parent_ == nullptr || frames_ == nullptr) return 0;
  uint64_t left = RemainingInRecord();
  if (count > left) count = uint32_t(left);
  return count != 0 ? parent_->Read(buffer, count) : 0;
}

uint32_t PWBFile::Write(const void* buffer, uint32_t count) {
  if (parent_ == nullptr || frames_ == nullptr) return 0;
  if (!IsWriteMode()) {
    uint64_t left = RemainingInRecord();
    if (count > left) count = uint32_t(left);
  }
  return count != 0 ? parent_->Write(buffer, count) : 0;
}

// In write mode this lags behind: bytes written since the last seek count once SeekLarge,
// SetEndOfFile or AscendFile takes in the position.
uint64_t PWBFile::GetLargeLength() { return frames_ != nullptr ? frames_->length : 0; }

uint64_t PWBFile::GetLargePointer() { return RelativePosition(); }

uint64_t PWBFile::SeekLarge(int64_t offset, int32_t origin) {
  if (parent_ == nullptr || frames_ == nullptr) return 0;
  PWBRecordFrame* frame = frames_;
  uint64_t current = RelativePosition();
  bool writing = IsWriteMode();
  // The extent must be noted before moving away; otherwise writing 100 bytes and seeking to 0
  // would lose them from the length stored in the head.
  if (writing && current > frame->length) frame->length = current;
  // Unsigned sums wrap modulo 2^64, so a negative offset subtracts: from position 10, an offset of
  // -4 gives 6.
  uint64_t target = uint64_t(offset);
  if (origin == seekCurrent) {
    target += current;
  } else if (origin == seekEnd) {
    target += frame->length;
  }
  if (writing) {
    // A target before the body start would turn into a length near 2^64 ("to the end"): the record
    // starts at its body.
    if (int64_t(target) < 0) target = 0;
    if (target > frame->length) frame->length = target;
  } else if (target > frame->length) {
    target = frame->length;
  }
  uint64_t position = parent_->SeekLarge(int64_t(frame->bodyStart + target), seekBegin);
  return position > frame->bodyStart ? position - frame->bodyStart : 0;
}

int32_t PWBFile::SetEndOfFile() {
  if (parent_ == nullptr || frames_ == nullptr) return 1;
  frames_->length = RelativePosition();
  return parent_->SetEndOfFile();
}

UVOFileObject* PWBFile::Duplicate() {
  if (parent_ == nullptr) return nullptr;
  UVOFileObject* copy = parent_->Duplicate();
  if (copy == nullptr) return nullptr;
  auto* file = new PWBFile;
  if (file == nullptr) {
    delete copy;
    return nullptr;
  }
  file->openFlags_ = openFlags_;
  file->parent_ = copy;
  // From here the new object owns the copy, so deleting file on a later failure also deletes the
  // stream.
  file->ownedStream_ = copy;
  uint64_t position = parent_->GetLargePointer();
  copy->SeekLarge(int64_t(position), seekBegin);
  file->header_ = header_;
  // Rebuild the stack outermost first so the copy's innermost frame is on top.
  const PWBRecordFrame* order[kMaxDepth];
  uint32_t n = 0;
  for (const PWBRecordFrame* f = frames_; f != nullptr && n < kMaxDepth; f = f->next) order[n++] = f;
  while (n > 0) {
    const PWBRecordFrame* f = order[--n];
    if (!file->PushFrame(f->writeFlag, f->bodyStart, f->id, f->length)) {
      delete file;
      return nullptr;
    }
  }
  return file;
}
