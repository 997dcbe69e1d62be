#include "media/sound/KELDynamicPlayer.h"

#include <algorithm>

#include "base/GlobalAllocator.h"
#include "base/Trace.h"
#include "graphics/Library.h"
#include "platform/Sync.h"

UVO_IMPLEMENT_CLASS(KELDynamicPlayer, UVOObject)

namespace {
using Hold = std::lock_guard<std::recursive_mutex>;
}  // namespace

KELSoundPacket::~KELSoundPacket() {
  file.Close();
  GlobalFree(buffer);
}

KELDynamicPlayer::~KELDynamicPlayer() { Close(); }

uint8_t* KELDynamicPlayer::AllocBlock(uint64_t bytes) {
  if (bytes > (uint64_t(1) << 32) - 1) return nullptr;
  return static_cast<uint8_t*>(GlobalAllocate(size_t(bytes != 0 ? bytes : 1)));
}

void KELDynamicPlayer::FreeBlock(uint8_t* block) { GlobalFree(block); }

KELDecoder* KELDynamicPlayer::CreateDecoder() { return new KELDecoder; }

EErrorCode KELDynamicPlayer::Open(UVOFileObject* stream, int32_t queueLength) {
  Close();
  if (file_.Open(stream, 2) != 0) {
    TraceOutput("[KELDynamicPlayer::Open] ファイルを開けませんでした。\n");
    file_.Close();
    return reinterpret_cast<EErrorCode>("ZAF ファイルを開けませんでした。");
  }
  if ((file_.contentFlags & ZAFFile::kSoundInfoRead) == 0) {
    TraceOutput("[KELDynamicPlayer::Open] 音声情報がありません。\n");
    file_.Close();
    return reinterpret_cast<EErrorCode>("ファイルに音声情報が含まれていません。");
  }
  decoder_ = CreateDecoder();
  if (decoder_ == nullptr || decoder_->Initialize(&file_.soundInfo) != 0) {
    TraceOutput("[KELDynamicPlayer::Open] KEL デコーダの初期化に失敗しました。\n");
    Close();
    return reinterpret_cast<EErrorCode>("KEL デコーダの初期化に失敗しました。");
  }
  context_ = new ZAFTUDecodeContext(0x10000);
  // The queue's storage is its capacity: at least one block.
  capacity_ = queueLength == 0 ? 8 : queueLength == -1 ? 2 : uint32_t(std::max(queueLength, 1));
  queue_.reserve(capacity_);
  full_ = platform::CreateEvent(true, false);
  notEmpty_ = platform::CreateEvent(true, false);
  notFull_ = platform::CreateEvent(true, true);
  if (full_ == nullptr || notEmpty_ == nullptr || notFull_ == nullptr) {
    Close();
    return 1;
  }
  if (queueLength != -1) {
    thread_ = platform::CreateThread(&KELDynamicPlayer::ReaderThread, this, 0, 0, &threadId_);
    if (thread_ == nullptr) {
      Close();
      return 1;
    }
    const platform::Handle waits[2] = {full_, thread_};
    return platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE) == platform::WAIT_OBJECT_0 ? 0 : 1;
  }
  counter_ = 0;
  if (KELSoundPacket* packet = ReadPacket(counter_)) {
    counter_ += packet->header.sampleCount;
    if (!QueuePacket(packet)) delete packet;
  }
  return 0;
}

void KELDynamicPlayer::Close() {
  if (thread_ != nullptr) {
    platform::PostThreadMessage(threadId_, kQuitMessage, 0, 0);
    platform::WaitForSingleObject(thread_, platform::INFINITE);
    platform::CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
  }
  for (platform::Handle* event : {&full_, &notEmpty_, &notFull_}) {
    if (*event != nullptr) platform::CloseHandle(*event);
    *event = nullptr;
  }
  ClearQueue();
  seekIndex_.clear();
  if (decoder_ != nullptr) {
    decoder_->Delete();
    delete decoder_;
    decoder_ = nullptr;
  }
  if (context_ != nullptr) {
    context_->AttachInputFile(nullptr);
    delete context_;
    context_ = nullptr;
  }
  file_.Close();
  capacity_ = 0;
  counter_ = 0;
}

void KELDynamicPlayer::ClearQueue() {
  Hold hold(lock_);
  for (KELSoundPacket* packet : queue_) delete packet;
  queue_.clear();
  if (notEmpty_ != nullptr) platform::ResetEvent(notEmpty_);
  if (full_ != nullptr) platform::ResetEvent(full_);
  if (notFull_ != nullptr) platform::SetEvent(notFull_);
}

std::vector<KELSeekPoint> KELDynamicPlayer::GetSeekIndex() {
  Hold hold(lock_);
  return seekIndex_;
}

void KELDynamicPlayer::AddSeekPoint(uint32_t sample, uint64_t position) {
  Hold hold(lock_);
  auto at = std::lower_bound(seekIndex_.begin(), seekIndex_.end(), sample,
                             [](const KELSeekPoint& p, uint32_t s) { return p.sample < s; });
  if (at != seekIndex_.end() && at->sample == sample) return;
  seekIndex_.insert(at, KELSeekPoint{sample, position});
}

const KELSeekPoint* KELDynamicPlayer::FindSeekPoint(uint32_t sample) {
  Hold hold(lock_);
  if (seekIndex_.empty() || sample > seekIndex_.back().sample) return nullptr;
  auto at = std::upper_bound(seekIndex_.begin(), seekIndex_.end(), sample,
                             [](uint32_t s, const KELSeekPoint& p) { return s < p.sample; });
  if (at == seekIndex_.begin()) return nullptr;
  return &*(at - 1);
}

KELSoundPacket* KELDynamicPlayer::ReadPacket(uint32_t& counter) {
  if (!file_.IsOpen()) return nullptr;
  uint64_t position = file_.GetLargePointer();
  while (file_.DescendFile(zaf_id::kSoundBlock) != 0) {
    // The records ended: the end of the stream is indexed and reading starts over.
    if (counter == 0) return nullptr;
    AddSeekPoint(counter, position);
    counter = 0;
    file_.SeekLarge(0, UVOFileObject::seekBegin);
    position = 0;
    if (file_.DescendFile(zaf_id::kSoundBlock) != 0) return nullptr;
    break;
  }
  const uint64_t length = file_.GetCurrentRecord()->length;
  // A record too short for its block header (or longer than any block) ends the data.
  if (length < ZAFSoundBlockHeader::kSize || length - ZAFSoundBlockHeader::kSize > kMaxPacketBytes) {
    file_.AscendFile();
    return nullptr;
  }
  auto* packet = new KELSoundPacket;
  packet->length = uint32_t(length - ZAFSoundBlockHeader::kSize);
  packet->buffer = static_cast<uint8_t*>(GlobalAllocate(packet->length != 0 ? packet->length : 1));
  uint8_t head[ZAFSoundBlockHeader::kSize];
  if (packet->buffer == nullptr || file_.Read(head, sizeof head) != sizeof head ||
      file_.Read(packet->buffer, packet->length) != packet->length) {
    file_.AscendFile();
    delete packet;
    return nullptr;
  }
  file_.AscendFile();
  packet->header.Decode(head);
  packet->firstSample = counter;
  packet->file.Open(packet->buffer, packet->length);
  if ((packet->header.flags & ZAFSoundBlockHeader::kKeyBlock) != 0) AddSeekPoint(counter, position);
  return packet;
}

bool KELDynamicPlayer::QueuePacket(KELSoundPacket* packet) {
  Hold hold(lock_);
  if (queue_.size() >= capacity_) return false;
  queue_.push_back(packet);
  platform::SetEvent(notEmpty_);
  if (queue_.size() >= capacity_) {
    platform::ResetEvent(notFull_);
    platform::SetEvent(full_);
  }
  return true;
}

bool KELDynamicPlayer::WaitOrThreadEnd(platform::Handle event) {
  const platform::Handle waits[2] = {event, thread_};
  return platform::WaitForMultipleObjects(2, waits, false, platform::INFINITE) == platform::WAIT_OBJECT_0;
}

KELSoundPacket* KELDynamicPlayer::TakeBlock() {
  if (thread_ != nullptr) {
    if (!WaitOrThreadEnd(notEmpty_)) {
      // The reader ended; what it queued before is still good.
      Hold hold(lock_);
      if (queue_.empty()) return nullptr;
    }
  } else {
    while (true) {
      {
        Hold hold(lock_);
        if (queue_.size() >= 2 || queue_.size() >= capacity_) break;
      }
      KELSoundPacket* packet = ReadPacket(counter_);
      if (packet == nullptr) break;
      counter_ += packet->header.sampleCount;
      if (!QueuePacket(packet)) {
        delete packet;
        break;
      }
    }
  }
  Hold hold(lock_);
  if (queue_.empty()) return nullptr;
  KELSoundPacket* packet = queue_.front();
  queue_.erase(queue_.begin());
  if (queue_.empty()) platform::ResetEvent(notEmpty_);
  if (queue_.size() < capacity_) {
    platform::SetEvent(notFull_);
    platform::ResetEvent(full_);
  }
  return packet;
}

uint8_t* KELDynamicPlayer::DecodePacket(KELSoundPacket* packet, uint32_t* bytes) {
  const ZAFSoundInfoHeader& info = file_.soundInfo;
  const uint32_t count = packet->header.sampleCount;
  // The decoder refuses such a block too; it is refused before its output is allocated.
  if (count > kel::kMaxBlockSamples || count > info.totalSamples) return nullptr;
  const uint64_t align = uint64_t(info.bitsPerSample / 8) * info.channelCount;
  const uint64_t size = uint64_t(count) * align;
  uint8_t* block = AllocBlock(size);
  if (block == nullptr) return nullptr;
  packet->file.Seek(0, UVOFileObject::seekBegin);
  context_->AttachInputFile(&packet->file);
  const int32_t failed = decoder_->DecodeSound(context_, &packet->header, block);
  context_->AttachInputFile(nullptr);
  if (failed != 0) {
    FreeBlock(block);
    return nullptr;
  }
  if (bytes != nullptr) *bytes = uint32_t(size);
  return block;
}

void KELDynamicPlayer::DecodeAndDiscard(KELSoundPacket* packet) {
  if (uint8_t* block = DecodePacket(packet, nullptr)) FreeBlock(block);
}

void KELDynamicPlayer::SeekPacket(uint32_t sample, uint32_t& counter) {
  {
    Hold hold(lock_);
    if (!queue_.empty()) {
      size_t key = 0;
      for (size_t i = 0; i < queue_.size(); ++i) {
        KELSoundPacket* p = queue_[i];
        if ((p->header.flags & ZAFSoundBlockHeader::kKeyBlock) != 0) key = i;
        if (p->firstSample <= sample && uint64_t(sample) < uint64_t(p->firstSample) + p->header.sampleCount) {
          // Blocks from its key block on restore the decoder's models.
          for (size_t j = 0; j < key; ++j) delete queue_[j];
          for (size_t j = key; j < i; ++j) {
            DecodeAndDiscard(queue_[j]);
            delete queue_[j];
          }
          queue_.erase(queue_.begin(), queue_.begin() + ptrdiff_t(i));
          platform::SetEvent(notFull_);
          platform::ResetEvent(full_);
          return;
        }
      }
    }
  }
  ClearQueue();
  const KELSeekPoint* found = FindSeekPoint(sample);
  KELSeekPoint start{};
  if (found != nullptr) {
    start = *found;
  } else {
    // Walk the block headers from the last point the index holds, indexing key blocks on the way.
    bool haveStart = false;
    {
      Hold hold(lock_);
      if (!seekIndex_.empty()) {
        file_.SeekLarge(int64_t(seekIndex_.back().position), UVOFileObject::seekBegin);
        counter = seekIndex_.back().sample;
      }
    }
    while (true) {
      const uint64_t position = file_.GetLargePointer();
      if (file_.DescendFile(zaf_id::kSoundBlock) != 0) return;
      uint8_t head[ZAFSoundBlockHeader::kSize];
      const bool read = file_.Read(head, sizeof head) == sizeof head;
      file_.AscendFile();
      if (!read) return;
      ZAFSoundBlockHeader header;
      header.Decode(head);
      if ((header.flags & ZAFSoundBlockHeader::kKeyBlock) != 0) {
        AddSeekPoint(counter, position);
        start = KELSeekPoint{counter, position};
        haveStart = true;
      }
      if (counter <= sample && uint64_t(sample) < uint64_t(counter) + header.sampleCount) break;
      counter += header.sampleCount;
    }
    if (!haveStart) return;
  }
  counter = start.sample;
  file_.SeekLarge(int64_t(start.position), UVOFileObject::seekBegin);
  while (true) {
    KELSoundPacket* packet = ReadPacket(counter);
    // The records ended (reading wrapped to the start) before the sample.
    if (packet == nullptr) return;
    if (packet->firstSample < start.sample || packet->firstSample > sample) {
      // Read all the same: the counter stays that of the next record.
      counter = packet->firstSample + packet->header.sampleCount;
      delete packet;
      return;
    }
    if (uint64_t(sample) < uint64_t(packet->firstSample) + packet->header.sampleCount) {
      counter += packet->header.sampleCount;
      if (!QueuePacket(packet)) delete packet;
      return;
    }
    DecodeAndDiscard(packet);
    counter += packet->header.sampleCount;
    delete packet;
  }
}

uint8_t* KELDynamicPlayer::Seek(uint32_t sample, uint32_t* bytes, uint32_t* skip) {
  if (decoder_ == nullptr) return nullptr;
  if (thread_ != nullptr) {
    platform::Handle done = platform::CreateEvent(true, false);
    if (done == nullptr) return nullptr;
    const bool posted = platform::PostThreadMessage(threadId_, kSeekMessage, sample, reinterpret_cast<intptr_t>(done));
    const bool answered = posted && WaitOrThreadEnd(done);
    platform::CloseHandle(done);
    if (!answered) return nullptr;
  } else {
    SeekPacket(sample, counter_);
  }
  KELSoundPacket* packet = TakeBlock();
  if (packet == nullptr) return nullptr;
  if (sample < packet->firstSample || uint64_t(sample) >= uint64_t(packet->firstSample) + packet->header.sampleCount) {
    delete packet;
    return nullptr;
  }
  const uint32_t align = file_.soundInfo.bitsPerSample / 8 * file_.soundInfo.channelCount;
  uint8_t* block = DecodePacket(packet, bytes);
  if (block != nullptr && skip != nullptr) *skip = (sample - packet->firstSample) * align;
  delete packet;
  return block;
}

uint8_t* KELDynamicPlayer::GetNextBlock(uint32_t* bytes) {
  if (decoder_ == nullptr) return nullptr;
  KELSoundPacket* packet = TakeBlock();
  if (packet == nullptr) return nullptr;
  uint8_t* block = DecodePacket(packet, bytes);
  delete packet;
  return block;
}

bool KELDynamicPlayer::IsEndOfStream() {
  if (decoder_ == nullptr) return false;
  if (thread_ != nullptr) {
    if (!WaitOrThreadEnd(notEmpty_)) return false;
  } else {
    bool empty;
    {
      Hold hold(lock_);
      empty = queue_.empty();
    }
    if (empty) {
      if (KELSoundPacket* packet = ReadPacket(counter_)) {
        counter_ += packet->header.sampleCount;
        if (!QueuePacket(packet)) delete packet;
      }
    }
  }
  Hold hold(lock_);
  return !queue_.empty() && queue_.front()->firstSample == 0;
}

uint32_t KELDynamicPlayer::ReaderThread(void* parameter) {
  InitializeKernelThread();
  const uint32_t result = static_cast<KELDynamicPlayer*>(parameter)->RunReader();
  CloseKernelThread();
  return result;
}

uint32_t KELDynamicPlayer::RunReader() {
  platform::Message message;
  platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_NOREMOVE);
  uint32_t counter = 0;
  uint32_t heldCounter = 0;
  uint64_t heldPosition = file_.GetLargePointer();
  KELSoundPacket* held = ReadPacket(counter);
  if (held == nullptr) return 0;
  while (true) {
    platform::MsgWaitForMultipleObjects(1, &notFull_, false, platform::INFINITE, platform::QS_ALLINPUT);
    // Once queued the packet is the consumer's, who may take and free it at once: its count is read
    // before.
    if (held != nullptr) {
      const uint32_t samples = held->header.sampleCount;
      if (QueuePacket(held)) {
        counter += samples;
        held = nullptr;
      }
    }
    bool quit = false;
    // Every message waiting is taken: one already seen would not wake the wait again.
    while (!quit && platform::PeekMessage(&message, nullptr, 0, 0, platform::PM_REMOVE)) {
      if (message.message == kQuitMessage) quit = true;
      if (message.message == kSeekMessage) {
        if (held != nullptr) {
          file_.SeekLarge(int64_t(heldPosition), UVOFileObject::seekBegin);
          counter = heldCounter;
          delete held;
          held = nullptr;
        }
        SeekPacket(uint32_t(message.wParam), counter);
        platform::SetEvent(reinterpret_cast<platform::Handle>(message.lParam));
      }
    }
    if (quit) break;
    if (held != nullptr) continue;
    heldCounter = counter;
    heldPosition = file_.GetLargePointer();
    held = ReadPacket(counter);
    if (held == nullptr) return 0;
  }
  delete held;
  return 0;
}
