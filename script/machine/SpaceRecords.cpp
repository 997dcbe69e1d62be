/*
 * Writes and reads words, runs of units and name tables byte by byte, so the stored form does not
 * depend on the host's byte order. The name-table functions are built from the word and unit
 * functions, and a failure at any level is passed straight up as false. The stream is not wound
 * back then, so a failed call leaves its position somewhere inside the record.
 */
#include "script/machine/SpaceRecords.h"

#include "base/FileObject.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/WideString.h"

namespace {
// Units go through the stream in slices, so that a long name needs no big buffer.
constexpr uint32_t kSliceUnits = 256;
}  // namespace

uint64_t SpaceRecordBytesLeft(UVOFileObject* stream) {
  uint64_t length = stream->GetLargeLength();
  uint64_t position = stream->GetLargePointer();
  // A position past the end gives 0; the unsigned difference would wrap to a huge count and defeat
  // the bounds built on it.
  return length > position ? length - position : 0;
}

bool WriteSpaceWord(UVOFileObject* stream, uint32_t value) {
  // The lowest byte goes first: 0x01020304 is stored as 04 03 02 01.
  uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return stream->Write(bytes, 4) == 4;
}

bool WriteSpaceUnits(UVOFileObject* stream, const char16_t* units, uint32_t count) {
  uint8_t bytes[2 * kSliceUnits];
  for (uint32_t done = 0; done < count;) {
    // The last slice takes the remainder: 600 units go out as 256, 256 and 88.
    uint32_t n = count - done < kSliceUnits ? count - done : kSliceUnits;
    for (uint32_t k = 0; k < n; ++k) {
      bytes[2 * k] = uint8_t(units[done + k]);
      bytes[2 * k + 1] = uint8_t(units[done + k] >> 8);
    }
    if (stream->Write(bytes, 2 * n) != 2 * n) return false;
    done += n;
  }
  return true;
}

bool WriteSpaceNameTable(UVOFileObject* stream, const QVTStrTagArray& names) {
  if (!WriteSpaceWord(stream, names.GetSize())) return false;
  for (uint32_t i = 0; i < names.GetSize(); ++i) {
    const QVTWideString* name = names.GetName(i);
    // An absent name and one without a buffer both count as 0 units, so the test below never
    // reaches GetBuffer on a null name.
    uint32_t units = name != nullptr && name->GetBuffer() != nullptr ? name->GetLength() : 0;
    if (!WriteSpaceWord(stream, units)) return false;
    if (units != 0 && !WriteSpaceUnits(stream, name->GetBuffer(), units)) return false;
  }
  return true;
}

bool ReadSpaceWord(UVOFileObject* stream, uint32_t* value) {
  uint8_t b[4];
  if (stream->Read(b, 4) != 4) return false;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool ReadSpaceUnits(UVOFileObject* stream, uint32_t count, QVTWideString* text) {
  if (count == 0) {
    *text = QVTWideString();
    return true;
  }
  // A length beyond what is left is cut-off data: never allocate for it.
  if (uint64_t(count) * 2 > SpaceRecordBytesLeft(stream)) return false;
  char16_t* buffer = text->ReserveBuffer(count);
  if (buffer == nullptr) return false;
  uint8_t bytes[2 * kSliceUnits];
  for (uint32_t done = 0; done < count;) {
    uint32_t n = count - done < kSliceUnits ? count - done : kSliceUnits;
    if (stream->Read(bytes, 2 * n) != 2 * n) return false;
    // The second byte is the high one: 0x42 then 0x30 gives 0x3042.
    for (uint32_t k = 0; k < n; ++k) buffer[done + k] = char16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
    done += n;
  }
  // Set last, once every unit has arrived; a short read returns before this.
  text->SetLength(int32_t(count));
  return true;
}

bool ReadSpaceNameTable(UVOFileObject* stream, QVTStrTagArray* names) {
  uint32_t count;
  if (!ReadSpaceWord(stream, &count)) return false;
  // Every entry takes at least its unit count.
  if (uint64_t(count) * 4 > SpaceRecordBytesLeft(stream)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t units;
    if (!ReadSpaceWord(stream, &units)) return false;
    if (units == 0) {
      // The absent name still takes a place, since a name's position ties it to its object: the
      // stack adds the scope's base to it.
      if (names->AddString(nullptr) < 0) return false;
      continue;
    }
    auto* name = new QVTWideString;
    if (name == nullptr) return false;
    if (!ReadSpaceUnits(stream, units, name)) {
      // The name has not been handed to the table yet, so it is freed here.
      delete name;
      return false;
    }
    if (names->AddString(name) < 0) return false;
  }
  return true;
}
