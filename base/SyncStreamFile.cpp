/*
 * Passes a byte stream from a writing thread to a reading thread through an array of fixed-size
 * blocks. Write appends to the last block or adds one and sets data_; Read and Seek sleep in
 * WaitForData until written_ has reached the position they need or finished_ is set. lock_ guards
 * the blocks and counters and is given up only inside that wait. A position finds its block by
 * division, which works because Write fills a block completely before it starts the next.
 */
#include "base/SyncStreamFile.h"

#include <cstring>
#include <mutex>

#include "base/GlobalAllocator.h"
#include "base/MemoryFile.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(ESyncStreamFile, UVOFileObject)

ESyncStreamFile::Block::Block() : data(static_cast<uint8_t*>(GlobalAllocate(kBlockSize))) {}

ESyncStreamFile::Block::~Block() {
  if (data != nullptr) GlobalFree(data);
}

ESyncStreamFile::ESyncStreamFile()
    : finished_(platform::CreateEvent(true, false)), data_(platform::CreateEvent(true, false)) {}

ESyncStreamFile::~ESyncStreamFile() {
  platform::CloseHandle(finished_);
  platform::CloseHandle(data_);
}

// Releases the lock and waits for either event, the data event first. True when data came (the event
// is reset, so that the caller looks again), false when the stream is finished or the wait failed.
bool ESyncStreamFile::WaitForData(std::unique_lock<std::recursive_mutex>& guard) {
  // Write needs the lock to add bytes. The mutex is recursive and this gives up one level, so a
  // thread must not already hold lock_ when it calls Read or Seek.
  guard.unlock();
  platform::Handle events[2] = {data_, finished_};
  uint32_t result = platform::WaitForMultipleObjects(2, events, false, platform::INFINITE);
  bool data = result == platform::WAIT_OBJECT_0;
  // Resetting without the lock loses no bytes: Write raises written_ before it sets the event, and
  // the caller compares written_ again once it has the lock back.
  if (data) platform::ResetEvent(data_);
  guard.lock();
  return data;
}

void ESyncStreamFile::Create(int32_t declaredLength) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  platform::ResetEvent(finished_);
  platform::ResetEvent(data_);
  blocks_.DeleteAll();
  openFlags_ = modeCreate | modeRead | modeWrite;
  length_ = declaredLength;
  readPosition_ = 0;
  written_ = 0;
}

void ESyncStreamFile::Finish() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  length_ = int32_t(written_);
  openFlags_ = modeRead;
  platform::SetEvent(finished_);
}

int32_t ESyncStreamFile::SetEndOfFile() {
  Finish();
  return 0;
}

uint32_t ESyncStreamFile::Write(const void* buffer, uint32_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto source = static_cast<const uint8_t*>(buffer);
  if (count > kMaxLength - written_) count = kMaxLength - written_;
  uint32_t done = 0;
  while (done < count) {
    uint32_t index = written_ / kBlockSize;
    uint32_t offset = written_ % kBlockSize;
    Block* block = blocks_.GetAt(index);
    if (block == nullptr) {
      block = new Block;
      if (block == nullptr) break;
      // The block belongs to the array only once SetAtGrow succeeds, so on failure it is deleted
      // here; the bytes stored before it stay counted in done.
      if (block->data == nullptr || !blocks_.SetAtGrow(index, block)) {
        delete block;
        break;
      }
    }
    uint32_t take = kBlockSize - offset < count - done ? kBlockSize - offset : count - done;
    std::memcpy(block->data + offset, source + done, take);
    block->used += take;
    written_ += take;
    done += take;
  }
  platform::SetEvent(data_);
  return done;
}

uint32_t ESyncStreamFile::Read(void* buffer, uint32_t count) {
  std::unique_lock<std::recursive_mutex> guard(lock_);
  auto out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  while (copied < count) {
    uint32_t position = readPosition_;
    if (position >= written_) {
      // Finished: bytes written just before the end are still taken.
      if (!WaitForData(guard) && readPosition_ >= written_) break;
      continue;
    }
    Block* block = blocks_.GetAt(position / kBlockSize);
    uint32_t offset = position % kBlockSize;
    // At least 1, since position lies below written_, so each round makes progress.
    uint32_t take = block->used - offset;
    if (take > count - copied) take = count - copied;
    std::memcpy(out + copied, block->data + offset, take);
    copied += take;
    readPosition_ = position + take;
  }
  return copied;
}

uint32_t ESyncStreamFile::Seek(int32_t offset, int32_t origin) {
  std::unique_lock<std::recursive_mutex> guard(lock_);
  // Unsigned arithmetic: offset -10 at position 100 wraps to 90, but at position 4 it gives
  // 4294967290, which written_ can never reach, so the call waits for the finish and returns 4.
  uint32_t target;
  switch (origin) {
    case seekCurrent: target = readPosition_ + uint32_t(offset); break;
    case seekEnd: {
      int32_t length = length_;
      target = (length == kUnknownLength ? written_ : uint32_t(length)) + uint32_t(offset);
      break;
    }
    default: target = uint32_t(offset); break;
  }
  while (target > written_) {
    if (!WaitForData(guard) && target > written_) return readPosition_;
  }
  readPosition_ = target;
  return target;
}

UVOFileObject* ESyncStreamFile::Duplicate() {
  // Under the lock: the writer may be adding blocks meanwhile.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto copy = new EMemoryFile;
  if (copy == nullptr) return nullptr;
  bool whole = copy->Create(written_) == ErrSuccess;
  for (uint32_t i = 0; whole && i < blocks_.GetSize(); ++i) {
    Block* block = blocks_.GetAt(i);
    whole = copy->Write(block->data, block->used) == block->used;
  }
  if (!whole) {
    delete copy;
    return nullptr;
  }
  // The read position never passes written_, so it fits int32_t.
  copy->Seek(int32_t(readPosition_.load()), seekBegin);
  return copy;
}
