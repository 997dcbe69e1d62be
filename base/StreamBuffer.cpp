/*
 * Keeps queued bytes in a singly linked list of heap blocks: PutBuffer with Flush, or Write, adds
 * at tail_, while Release and Consume take from head_. length_ is the sum of the blocks'
 * dataLength, so code that moves bytes in or out must change both together. Bytes written through
 * a PutBuffer pointer do not count until Flush, which must come before another call uses that
 * room. GetBuffer and GetBufferAt may regroup blocks to make a range contiguous, but keep the
 * queue's order and length.
 */
#include "base/StreamBuffer.h"

#include <cstring>

#include "base/FileObject.h"
#include "base/GlobalAllocator.h"

UVO_IMPLEMENT_CLASS(EStreamBuffer, UVOObject)

namespace {

constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
constexpr uint64_t kMaxBlockCapacity = 0xFFFFF000u;  // the largest multiple of 4096 in 32 bits

// n rounded up to whole 4096-byte units, 0 when that does not fit a block.
uint32_t RoundToUnits(uint64_t n) {
  // The sum is 64-bit, so 32-bit sizes do not wrap: 1 gives 4096, 4097 gives 8192, and 0xFFFFF001
  // gives 0x100000000, which is over the limit and returns 0.
  uint64_t rounded = (n + EStreamBuffer::kBlockUnit - 1) & ~uint64_t(EStreamBuffer::kBlockUnit - 1);
  return rounded > kMaxBlockCapacity ? 0 : uint32_t(rounded);
}

// Makes room in a block for n more bytes after its unread ones: a larger buffer when the capacity is
// too small, else the unread bytes move to the start when the room after them is too short.
bool MakeRoom(EStreamBufferBlock* block, uint32_t n) {
  uint64_t needed = uint64_t(block->dataLength) + n;
  if (needed > block->capacity) {
    uint32_t capacity = RoundToUnits(needed);
    if (capacity == 0) return false;
    // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
    // block and its bytes as they were.
    auto data = static_cast<uint8_t*>(GlobalAllocate(capacity));
    if (data == nullptr) return false;
    if (block->dataLength != 0) std::memcpy(data, block->data + block->readOffset, block->dataLength);
    GlobalFree(block->data);
    block->data = data;
    block->capacity = capacity;
    block->readOffset = 0;
  } else if (block->readOffset + needed > block->capacity) {
    std::memmove(block->data, block->data + block->readOffset, block->dataLength);
    block->readOffset = 0;
  }
  return true;
}

inline uint8_t* WritePointer(EStreamBufferBlock* block) {
  return block->data + block->readOffset + block->dataLength;
}

}  // namespace

EStreamBuffer::EStreamBuffer(const void* bytes, uint32_t n) { Write(bytes, n); }

EStreamBuffer::EStreamBuffer(const EStreamBufferRange& range) { Write(range.pointer, range.length); }

EStreamBuffer::~EStreamBuffer() { Clear(); }

EStreamBufferBlock* EStreamBuffer::NewBlock(uint32_t capacity) {
  // next, readOffset and dataLength are not assigned here; the zero fill is what gives a block
  // with no successor and no bytes.
  auto block =
      static_cast<EStreamBufferBlock*>(GlobalAllocate(sizeof(EStreamBufferBlock), UVO_HEAP_ZERO_FILL));
  if (block == nullptr) return nullptr;
  block->data = static_cast<uint8_t*>(GlobalAllocate(capacity));
  if (block->data == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  block->capacity = capacity;
  return block;
}

void EStreamBuffer::FreeBlock(EStreamBufferBlock* block) {
  GlobalFree(block->data);
  GlobalFree(block);
}

void EStreamBuffer::Clear() {
  while (head_ != nullptr) {
    EStreamBufferBlock* next = head_->next;
    FreeBlock(head_);
    head_ = next;
  }
  tail_ = nullptr;
  length_ = 0;
}

// The last block stays even when empty, since tail_ points to it and PutBuffer can reuse its
// buffer.
void EStreamBuffer::DropEmptyHead() {
  while (head_ != nullptr && head_->dataLength == 0 && head_->next != nullptr) {
    EStreamBufferBlock* next = head_->next;
    FreeBlock(head_);
    head_ = next;
  }
}

uint8_t* EStreamBuffer::PutBuffer(uint32_t n) {
  if (n > kMaxLength - length_) return nullptr;
  // The test ignores readOffset because MakeRoom can win that space back. With capacity 4096,
  // readOffset 3000 and 96 unread bytes, a request for 2000 passes (4000 are free in total), but
  // it would end at 5096, so the 96 bytes move to the start first.
  if (tail_ != nullptr && tail_->capacity - tail_->dataLength >= n) {
    MakeRoom(tail_, n);  // fits the capacity: at most a move, never fails
    return WritePointer(tail_);
  }
  uint32_t capacity = RoundToUnits(n != 0 ? n : 1);
  if (capacity == 0) return nullptr;
  EStreamBufferBlock* block = NewBlock(capacity);
  if (block == nullptr) return nullptr;
  if (tail_ != nullptr)
    tail_->next = block;
  else
    head_ = block;
  tail_ = block;
  return block->data;
}

void EStreamBuffer::Flush(uint32_t n) {
  if (tail_ == nullptr) return;
  uint32_t room = tail_->capacity - tail_->readOffset - tail_->dataLength;
  if (n > room) n = room;
  if (n > kMaxLength - length_) n = kMaxLength - length_;
  tail_->dataLength += n;
  length_ += n;
}

uint32_t EStreamBuffer::Write(const void* bytes, uint32_t n) {
  if (n == 0) return 0;
  // Room after the tail's bytes: no compaction needed.
  if (tail_ != nullptr && tail_->capacity - tail_->readOffset - tail_->dataLength >= n &&
      n <= kMaxLength - length_) {
    std::memcpy(WritePointer(tail_), bytes, n);
    tail_->dataLength += n;
    length_ += n;
    return n;
  }
  uint8_t* target = PutBuffer(n);
  if (target == nullptr) return 0;
  std::memcpy(target, bytes, n);
  Flush(n);
  return n;
}

EStreamBufferRange EStreamBuffer::GetBuffer(uint32_t n) {
  if (length_ == 0) return {nullptr, 0};
  if (n == 0 || n > length_) n = length_;
  DropEmptyHead();
  if (head_->dataLength < n) {
    // The bytes span blocks: they are read out into one new head block.
    uint32_t capacity = RoundToUnits(n);
    EStreamBufferBlock* block = capacity != 0 ? NewBlock(capacity) : nullptr;
    if (block != nullptr) {
      // Consume frees the blocks it empties and lowers length_, so the count is added back once
      // the bytes sit in the new block. For blocks of 4096 and 100 bytes and n 4100, length_ goes
      // 4196, 96, 4196, and the new head of 4100 is followed by the 96 left over.
      uint32_t got = Consume(block->data, n);
      block->dataLength = got;
      length_ += got;
      block->next = head_;
      head_ = block;
      if (tail_ == nullptr) tail_ = block;
    }
  }
  uint32_t length = head_->dataLength < n ? head_->dataLength : n;
  return {head_->data + head_->readOffset, length};
}

// The head block stays allocated even when emptied, so a range from GetBuffer remains readable
// between releases; DropEmptyHead or Consume frees the block later.
uint32_t EStreamBuffer::Release(uint32_t n) {
  if (head_ == nullptr) return length_;
  if (n > head_->dataLength) n = head_->dataLength;
  head_->readOffset += n;
  head_->dataLength -= n;
  length_ -= n;
  return length_;
}

uint32_t EStreamBuffer::Consume(void* buffer, uint32_t n) {
  auto out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  while (copied < n && head_ != nullptr) {
    uint32_t take = head_->dataLength < n - copied ? head_->dataLength : n - copied;
    if (out != nullptr && take != 0) std::memcpy(out + copied, head_->data + head_->readOffset, take);
    head_->readOffset += take;
    head_->dataLength -= take;
    length_ -= take;
    copied += take;
    if (head_->dataLength == 0) {
      EStreamBufferBlock* next = head_->next;
      FreeBlock(head_);
      head_ = next;
      if (head_ == nullptr) tail_ = nullptr;
    }
  }
  return copied;
}

uint32_t EStreamBuffer::Read(void* buffer, uint32_t n) { return buffer != nullptr ? Consume(buffer, n) : 0; }

uint8_t* EStreamBuffer::GetBufferAt(uint32_t offset, uint32_t n) {
  // Comparing with the remainder avoids the wrap that offset + n could have, and it keeps the
  // 32-bit sum for missing below in range.
  if (offset >= length_ || n > length_ - offset) return nullptr;
  EStreamBufferBlock* block = head_;
  while (block != nullptr && offset >= block->dataLength) {
    offset -= block->dataLength;
    block = block->next;
  }
  if (block == nullptr) return nullptr;
  if (uint64_t(offset) + n > block->dataLength) {
    // The bytes run on into following blocks: move the missing ones into this block.
    uint32_t missing = offset + n - block->dataLength;
    // Offset 4090 and n 10 in a full 4096-byte block miss 4 bytes: the buffer grows to 8192 and
    // the next block gives up its first 4. length_ is untouched because bytes only change blocks.
    if (!MakeRoom(block, missing)) return nullptr;
    while (missing != 0 && block->next != nullptr) {
      EStreamBufferBlock* following = block->next;
      uint32_t take = following->dataLength < missing ? following->dataLength : missing;
      std::memcpy(WritePointer(block), following->data + following->readOffset, take);
      block->dataLength += take;
      following->readOffset += take;
      following->dataLength -= take;
      missing -= take;
      if (following->dataLength == 0) {
        block->next = following->next;
        // A freed tail must not stay in tail_, or the next append would write to released memory.
        if (tail_ == following) tail_ = block;
        FreeBlock(following);
      }
    }
  }
  if (uint64_t(offset) + n > block->dataLength) return nullptr;
  return block->data + block->readOffset + offset;
}

EErrorCode EStreamBuffer::ReadFromFile(UVOFileObject* file) {
  if (file == nullptr) return ErrInvalidParameter;
  for (;;) {
    uint8_t* target = PutBuffer(kFileStep);
    if (target == nullptr) return ErrGeneral;
    uint32_t got = file->Read(target, kFileStep);
    if (got > kFileStep) got = kFileStep;  // a file object that claims more than it was given
    Flush(got);
    // A file of exactly 8192 bytes takes two rounds: the second read gives 0 and ends the loop.
    if (got < kFileStep) return ErrSuccess;
  }
}

EErrorCode EStreamBuffer::WriteToFile(UVOFileObject* file) {
  if (file == nullptr) return ErrInvalidParameter;
  // Straight from the head block: a step never joins blocks, so nothing is copied.
  while (length_ != 0) {
    // Release leaves an emptied head in place; without this call the step would be 0 and the loop
    // would not end.
    DropEmptyHead();
    uint32_t step = head_->dataLength < kFileStep ? head_->dataLength : kFileStep;
    uint32_t written = file->Write(head_->data + head_->readOffset, step);
    if (written > step) written = step;
    Release(written);
    if (written < step) return ErrGeneral;
  }
  return ErrSuccess;
}
