/*
 * Keeps a list of owned frames, the order they play in and the base class's held image in step. A
 * load clears the old state, copies the decoded frames into the list, turns the copies, expands
 * the stored sequence and attaches the first frame to show; a save writes the header part first
 * and the pixels after. Frames belong to the list, so the held image is normally a borrowed
 * pointer into it, and code that frees a frame must also drop that pointer.
 */
#include "media/OYRAnimation.h"

#include <cstdio>
#include <vector>

#include "media/PWBTagList.h"
#include "media/ZAFFile.h"

UVO_IMPLEMENT_CLASS(OYRAnimation, OYRImage)

OYRAnimation::~OYRAnimation() { Reset(); }

// Frames are released through the list, so a held image that is one of them is only dropped by
// ReleaseHeld, not released twice. An owned copy from CopyImage is released there, and that
// release gives the result.
int32_t OYRAnimation::Reset() {
  for (uint32_t i = 0; i < frames_.GetSize(); ++i) {
    if (auto* frame = static_cast<ImageBuffer*>(frames_.GetAt(i))) ReleaseImageBuffer(frame);
  }
  frames_.RemoveAll();
  sequence_.RemoveAll();
  totalTime_ = playPosition_ = 0;
  hotSpotX_ = hotSpotY_ = resolution_ = 0;
  return ReleaseHeld();
}

// Nothing is released here, so callers run Reset first; otherwise the new sequence entry 0 would
// name an older frame. The mark kAttached keeps the list the sole owner.
void OYRAnimation::HoldSingleFrame(ImageBuffer* image) {
  frames_.Add(image);
  AppendSequenceEntry(0);
  image_ = image;
  ownership_ = kAttached;
}

void OYRAnimation::CopyImage(const ImageBufferView* source, const ImageRect* rect) {
  // With frames present the copy is held beside them, owned by the holder and not in the list;
  // frames and sequence stay as they are.
  if (frames_.GetSize() != 0) {
    ReleaseHeld();
    image_ = CreateImageBuffer32(source, rect, IMAGE_SHARE_PIXELS);
    ownership_ = kOwnedCopy;
    return;
  }
  Reset();
  // A failed copy still adds its (null) frame and the sequence entry.
  HoldSingleFrame(source != nullptr ? CreateImageBuffer32(source, rect, IMAGE_SHARE_PIXELS) : nullptr);
}

ImageBuffer* OYRAnimation::CreateImage(ImageFormatType format, int32_t width, int32_t height, int32_t bits,
                                       uint32_t flags) {
  Reset();
  if (ImageBuffer* image = CreateImageBuffer(format, width, height, bits, flags)) HoldSingleFrame(image);
  return image_;
}

ImageBuffer* OYRAnimation::DuplicateImage(const ImageBufferView* image, uint32_t flags) {
  Reset();
  if (image != nullptr) {
    if (ImageBuffer* copy = DuplicateImageBuffer(image, flags)) HoldSingleFrame(copy);
  }
  return image_;
}

int32_t OYRAnimation::DeleteImage() { return Reset(); }

EErrorCode OYRAnimation::LoadZAFImage(UVOFileObject* stream, OYRProgressCallback callback, intptr_t user) {
  Reset();
  OYRAnimationReader reader(this, callback, user);
  if (reader.Open(stream, 0, 0) != 0) return EErrorCode("画像ファイルを開けませんでした。");
  // A frame the file header counts but the stream lacks is a copy of the last decoded one; the
  // frames may hold no more than kMaxFrameBytes in all.
  uint64_t bytes = 0;
  const uint32_t count = reader.GetFrameCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (reader.GetCurrentFrameIndex() < 0) break;
    if (const ImageBufferView* image = reader.GetCurrentImage()) {
      ImageBuffer* copy = DuplicateImageBuffer(image, 0);
      // The copy is not in the list yet, so Reset would miss it and it is released by hand.
      if (copy == nullptr || frames_.GetSize() >= kMaxSequence) {
        if (copy != nullptr) ReleaseImageBuffer(copy);
        Reset();
        return 1;
      }
      // A stride can be negative, so its magnitude counts. At stride -2560 and height 480 a frame
      // takes 1228800 bytes, and the 874th passes the bound of 1073741824. The frame is added
      // before the test so that Reset releases it too.
      bytes += uint64_t(copy->nStride < 0 ? -int64_t(copy->nStride) : copy->nStride) * uint32_t(copy->nHeight);
      frames_.Add(copy);
      if (bytes > kMaxFrameBytes) {
        Reset();
        return 1;
      }
    }
    reader.DecodeNextFrame(0);
  }
  for (uint32_t i = 0; i < frames_.GetSize(); ++i) FlipImageBuffer(GetFrameImage(i));
  ZAFFile& file = reader.GetFile();
  if ((file.contentFlags & ZAFFile::kDescriptionSeen) != 0) {
    PWBTagList tags;
    tags.ParseText(file.descriptionText.GetBuffer());
    const PWBPoint hotSpot = tags.GetHotSpot();
    hotSpotX_ = hotSpot.x;
    hotSpotY_ = hotSpot.y;
    resolution_ = tags.GetResolution();
  }
  totalTime_ = file.fileHeader.totalTime;
  const uint32_t frames = frames_.GetSize();
  if ((file.contentFlags & ZAFFile::kSequenceRead) != 0) {
    // Runs are expanded to one entry per shown position: {2,3},{0,1} becomes 2,2,2,0. The 64-bit
    // total is tested before a run is appended, so a huge repeat count stops the load first. A
    // frame index outside the list becomes 0.
    uint32_t entries = 0;
    const ZAFSequenceEntry* table = file.GetSequenceTable(&entries);
    uint64_t total = 0;
    for (uint32_t e = 0; e < entries; ++e) {
      total += table[e].repeatCount;
      if (total > kMaxSequence) {
        Reset();
        return 1;
      }
      const uint32_t frame = table[e].frameIndex < frames ? table[e].frameIndex : 0;
      for (uint32_t r = 0; r < table[e].repeatCount; ++r) AppendSequenceEntry(frame);
    }
  } else {
    for (uint32_t f = 0; f < frames; ++f) AppendSequenceEntry(f);
  }
  playPosition_ = 0;
  const uint32_t first = sequence_.GetSize() != 0 ? GetSequenceFrame(0) : 0;
  if (first < frames && GetFrameImage(first) != nullptr) {
    OYRImage::AttachImage(GetFrameImage(first));
    return 0;
  }
  return 1;
}

// Positions wrap: with 4 entries, position 6 reads entry 2. An empty sequence also gives 0, so the
// result may name no frame.
uint32_t OYRAnimation::GetSequenceFrame(uint32_t position) const {
  const uint32_t n = sequence_.GetSize();
  return n == 0 ? 0 : uint32_t(reinterpret_cast<uintptr_t>(sequence_.GetAt(position % n)));
}

uint32_t OYRAnimation::SequenceIndexToTime(uint32_t position) const {
  const uint32_t n = sequence_.GetSize();
  return n == 0 ? 0 : uint32_t(uint64_t(position) * totalTime_ / n);
}

// With 4 entries and a total of 1000, time 749 gives 2 and 750 gives 3. Time 1250 gives 5, past
// the end, which GetSequenceFrame wraps to entry 1.
uint32_t OYRAnimation::TimeToSequenceIndex(uint32_t time) const {
  return totalTime_ == 0 ? 0 : uint32_t(uint64_t(time) * sequence_.GetSize() / totalTime_);
}

int32_t OYRAnimation::SetSequencePosition(uint32_t position) {
  // The position is stored as given, unwrapped, even when no image can be attached and 1 is
  // returned; the held image then stays.
  playPosition_ = position;
  const uint32_t f = GetSequenceFrame(position);
  if (f < frames_.GetSize() && GetFrameImage(f) != nullptr) {
    OYRImage::AttachImage(GetFrameImage(f));
    return 0;
  }
  return 1;
}

void OYRAnimation::RemoveFrame(uint32_t index) {
  if (index >= frames_.GetSize()) return;
  if (ImageBuffer* frame = GetFrameImage(index)) {
    // A held frame is forgotten before it is released, or image_ would be left pointing at it.
    if (frame == image_ && ownership_ == kAttached) image_ = nullptr;
    ReleaseImageBuffer(frame);
  }
  frames_.RemoveBetween(index, 1);
}

void OYRAnimation::AppendFrame(ImageBuffer* image) { frames_.Add(image); }

void OYRAnimation::InsertFrame(int32_t index, ImageBuffer* image) {
  uint32_t at = index < 0 ? 0 : uint32_t(index);
  if (at > frames_.GetSize()) at = frames_.GetSize();
  frames_.InsertAt(at, image);
}

namespace {

// A decimal text as UTF-16.
EWideString DecimalText(const char* format, int32_t a, int32_t b) {
  char narrow[32];
  // One format uses a single %d; the surplus argument is ignored. Two full int32 values with a
  // comma take at most 23 characters, within the 31 copied.
  const int32_t n = std::snprintf(narrow, sizeof narrow, format, a, b);
  char16_t wide[32] = {};
  for (int32_t i = 0; i < n && i < 31; ++i) wide[i] = char16_t(narrow[i]);
  return EWideString(wide);
}

}  // namespace

EErrorCode OYRAnimation::SaveZAFAnimation(UVOFileObject* stream, int32_t level, uint32_t flags,
                                          const ZAFTUEncodeParameters* parameters) {
  const uint32_t frameCount = frames_.GetSize();
  ImageBuffer* held = image_ != nullptr ? image_ : GetFrameImage(0);
  if (frameCount == 0 || held == nullptr) return 1;
  ZAFAnimationWriter writer;
  if (EErrorCode opened = writer.Open(stream, ZAFAnimationWriter::kKindImage); opened != 0) return opened;
  ZAFImageInfoHeader info = MakeSavedImageInfo(held, level, flags);
  if (parameters != nullptr) {
    info.transformation = ZAFImageInfoHeader::kCosineTransform;
    info.architecture = ZAFImageInfoHeader::kGammaCode;
    info.sampling = ZAFImageInfoHeader::kHalfSampling;
    writer.SetImageEncodeParameters(*parameters);
  }
  if (writer.WriteHeader(0, 0, 3) != 0 || writer.WriteImageInfo(info) != 0) return 1;
  PWBTagList tags;
  EWideString text;
  if (!tags.AddTag(PWBTagList::kHotSpot, DecimalText("%d,%d", hotSpotX_, hotSpotY_).GetBuffer()) ||
      !tags.AddTag(PWBTagList::kResolution, DecimalText("%d", resolution_, 0).GetBuffer()))
    return 1;
  tags.WriteText(text);
  // The text is stored low byte first whatever the host's order: 0x0041 becomes 41 00.
  std::vector<uint8_t> bytes(size_t(text.GetLength()) * 2);
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    bytes[2 * i] = uint8_t(text.GetBuffer()[i]);
    bytes[2 * i + 1] = uint8_t(text.GetBuffer()[i] >> 8);
  }
  if (writer.WriteDescription(bytes.data(), uint32_t(bytes.size())) != 0) return 1;
  // Only equal neighbours merge: 0,0,0,1,0 becomes {0,3},{1,1},{0,1}, which the load expands
  // again.
  std::vector<ZAFSequenceEntry> entries;
  for (uint32_t k = 0; k < sequence_.GetSize(); ++k) {
    const uint32_t frame = uint32_t(reinterpret_cast<uintptr_t>(sequence_.GetAt(k)));
    if (!entries.empty() && entries.back().frameIndex == frame) {
      ++entries.back().repeatCount;
    } else {
      entries.push_back({frame, 1});
    }
  }
  if (writer.WriteSequence(entries.data(), uint32_t(entries.size())) != 0 || writer.EndHeader() != 0) return 1;
  if (EErrorCode begun = writer.BeginStream(); begun != 0) return begun;
  for (uint32_t k = 0; k < frameCount; ++k) {
    ImageBuffer* frame = GetFrameImage(k);
    if (frame == nullptr) return 1;
    if ((frame->nFormatType & IMAGE_FORMAT_PALETTED) != 0 && frame->pPalette != nullptr &&
        writer.WritePalette(frame->pPalette, uint32_t(frame->nPaletteCount)) != 0)
      return 1;
    // Turned as for a still image, so that the loader's turn gives the frames back in both orders.
    FlipImageBuffer(frame);
    const int32_t written = writer.WriteFrame(frame, flags);
    // Turned back before the result is looked at, so a failed write also leaves the frame as it
    // was.
    FlipImageBuffer(frame);
    if (written != 0) return written;
  }
  if (writer.EndStream(totalTime_) != 0) return 1;
  writer.Close();
  return 0;
}
