/*
 * Keeps owned names in insertion order, and beside them index_, whose entries are positions sorted
 * by name. An add appends the name and then inserts its position into index_, undoing the append
 * if that fails, so the two arrays stay in step. Searches halve index_ and turn the entry they hit
 * back into a position. Write stores only the names; Read rebuilds the index by adding them again.
 * Buffers of both arrays come from the script heap through the AllocBuffer and FreeBuffer
 * overrides.
 */
#include "script/machine/StrTagArray.h"

#include <cstring>

#include "base/FileObject.h"
#include "script/machine/ScriptRuntime.h"

namespace {

bool AllocScriptBuffer(void**& data, uint32_t& capacity, uint32_t wanted) {
  size_t bytes = size_t(wanted) * sizeof(void*);
  void** grown = static_cast<void**>(data != nullptr ? ScriptHeapReallocate(data, bytes) : ScriptHeapAllocate(bytes));
  // Null counts as failure only when bytes were asked for; data and capacity then keep their old
  // values.
  if (grown == nullptr && bytes != 0) return false;
  data = grown;
  capacity = wanted;
  return true;
}

void FreeScriptBuffer(void**& data, uint32_t& capacity) {
  if (data != nullptr) ScriptHeapFree(data);
  data = nullptr;
  capacity = 0;
}

void PutLE32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}

bool ReadLE32(UVOFileObject* file, uint32_t* value) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

}  // namespace

// A virtual call made from a base destructor no longer reaches this override, so the script-heap
// buffer is released here.
QVTPtrArray::~QVTPtrArray() { FreeBuffer(); }
bool QVTPtrArray::AllocBuffer(uint32_t capacity) { return AllocScriptBuffer(data_, capacity_, capacity); }
void QVTPtrArray::FreeBuffer() { FreeScriptBuffer(data_, capacity_); }

QVTOwningPtrArray::~QVTOwningPtrArray() { DeleteAll(); }
bool QVTOwningPtrArray::AllocBuffer(uint32_t capacity) { return AllocScriptBuffer(data_, capacity_, capacity); }
void QVTOwningPtrArray::FreeBuffer() { FreeScriptBuffer(data_, capacity_); }

UVO_IMPLEMENT_CLASS(QVTStrTagArray, EPtrArray)

void* QVTStrTagArray::operator new(size_t size) noexcept { return ScriptHeapAllocate(size); }
void QVTStrTagArray::operator delete(void* memory) { ScriptHeapFree(memory); }

QVTStrTagArray::~QVTStrTagArray() {
  // The entries are numbers, so there is nothing to delete behind them. FreeScriptBuffer leaves
  // data null, which makes the second FreeBuffer, from index_'s own destructor, harmless.
  index_.FreeBuffer();
  DeleteAll();
}

int32_t QVTStrTagArray::AddString(QVTWideString* name) {
  int32_t position = EPtrArray::Add(name);
  if (position < 0) {
    delete name;
    return -1;
  }
  // An absent name takes up a position but gets no index entry, so index_ can be shorter than the
  // table.
  if (name == nullptr) return position;
  if (!index_.InsertAt(SortedSlotFor(name), reinterpret_cast<void*>(uintptr_t(uint32_t(position))))) {
    // Keep the invariant that every present name is indexed: give the slot up again.
    RemoveBetween(uint32_t(position), 1);
    delete name;
    return -1;
  }
  return position;
}

uint32_t QVTStrTagArray::SortedSlotFor(const QVTWideString* name) const {
  // An equal name goes after those present.
  int32_t lo = 0;
  int32_t hi = int32_t(index_.GetSize()) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    // Equality moves right, which puts the new name behind its equals. With a, b, b, c indexed,
    // adding b probes entries 1, 2 and 3 and ends with slot 3.
    if (CompareNames(name, GetName(GetSortedPosition(uint32_t(mid)))) < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return uint32_t(lo);
}

int32_t QVTStrTagArray::AddStringAt(QVTWideString* name, uint32_t slot) {
  // A slot equal to the index size is valid and appends. A slot within range is not checked
  // against the names: a wrong one breaks the sort order that the binary searches rely on.
  if (name == nullptr || slot > index_.GetSize()) return AddString(name);
  int32_t position = EPtrArray::Add(name);
  if (position < 0) {
    delete name;
    return -1;
  }
  if (!index_.InsertInRoom(slot, reinterpret_cast<void*>(uintptr_t(uint32_t(position))))) {
    RemoveBetween(uint32_t(position), 1);
    delete name;
    return -1;
  }
  return position;
}

// Among equal names the first one probed wins, not the earliest added: with three equal names at
// positions 0, 1 and 2, the result is 1.
int32_t QVTStrTagArray::FindString(const char16_t* text) const {
  int32_t lo = 0;
  int32_t hi = int32_t(index_.GetSize()) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    uint32_t position = GetSortedPosition(uint32_t(mid));
    int32_t order = CompareNameWithText(GetName(position), text);
    if (order < 0)
      lo = mid + 1;
    else if (order > 0)
      hi = mid - 1;
    else
      return int32_t(position);
  }
  return -1;
}

namespace {

// CompareNameWithText against the text of n units without zero units.
int32_t CompareNameWithUnits(const QVTWideString* name, const char16_t* text, uint32_t n) {
  const char16_t* units = name != nullptr ? name->GetBuffer() : nullptr;
  uint32_t length = units != nullptr ? name->GetLength() : 0;
  for (uint32_t i = 0; i < length; ++i) {
    // Testing for the end before reading text[i] keeps the read within n units. Name "abc" against
    // "ab" gives 1 here; "ab" against "abc" leaves the loop and gives -1.
    if (i == n) return 1;  // the text ends first
    if (units[i] != text[i]) return units[i] < text[i] ? -1 : 1;
  }
  return length == n ? 0 : -1;
}

}  // namespace

int32_t QVTStrTagArray::FindUnits(const char16_t* text, uint32_t n, uint32_t* sortedSlot) const {
  // The very search of FindString, so that equal names give the same position.
  int32_t lo = 0;
  int32_t hi = int32_t(index_.GetSize()) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    uint32_t position = GetSortedPosition(uint32_t(mid));
    int32_t order = CompareNameWithUnits(GetName(position), text, n);
    if (order < 0)
      lo = mid + 1;
    else if (order > 0)
      hi = mid - 1;
    else {
      // Written only on a hit; a miss leaves the caller's value as it was.
      if (sortedSlot != nullptr) *sortedSlot = uint32_t(mid);
      return int32_t(position);
    }
  }
  return -1;
}

void QVTStrTagArray::RemoveAll() {
  index_.RemoveAll();
  DeleteAll();
}

void QVTStrTagArray::RecycleNames(QVTWideString** spare, uint32_t* spareCount, uint32_t spareRoom) {
  for (uint32_t i = GetSize(); i > 0; --i) {
    QVTWideString* name = GetName(i - 1);
    if (name == nullptr) continue;
    // With three names and room for two, those at positions 2 and 1 go to spare and the one at 0
    // is deleted.
    if (*spareCount < spareRoom)
      spare[(*spareCount)++] = name;
    else
      delete name;
  }
  // RemoveBetween only drops the pointers; the names now belong to spare or are gone.
  if (GetSize() != 0) RemoveBetween(0, GetSize());
  if (index_.GetSize() != 0) index_.RemoveBetween(0, index_.GetSize());
}

bool QVTStrTagArray::TakeNames(QVTStrTagArray* from) {
  uint32_t n = from->GetSize();
  if (n == 0) return true;
  // Summed in 64 bits so that two large counts cannot wrap below kMaxCount.
  uint64_t names = uint64_t(GetSize()) + n;
  uint64_t sorted = uint64_t(index_.GetSize()) + from->index_.GetSize();
  if (names > kMaxCount) return false;
  // With the room taken first, no AddString below can fail.
  if (names > GetCapacity() && !SetCapacity(uint32_t(names))) return false;
  if (sorted > index_.GetCapacity() && !index_.SetCapacity(uint32_t(sorted))) return false;
  // Positions shift by the names already here, so from's index entries cannot be reused: with
  // three present, from's position 0 becomes 3.
  for (uint32_t i = 0; i < n; ++i) AddString(from->GetName(i));
  // Until this runs both tables hold the same pointers.
  from->RemoveBetween(0, n);
  from->index_.RemoveAll();
  return true;
}

int32_t QVTStrTagArray::Write(UVOFileObject* file) const {
  uint8_t word[4];
  PutLE32(word, GetSize());
  file->Write(word, 4);
  for (uint32_t i = 0; i < GetSize(); ++i) {
    const QVTWideString* name = GetName(i);
    uint32_t units = name != nullptr && name->GetBuffer() != nullptr ? name->GetLength() : 0;
    PutLE32(word, units);
    file->Write(word, 4);
    const char16_t* text = units != 0 ? name->GetBuffer() : nullptr;
    // Units go out little-endian, in slices so that a long name needs no big buffer.
    uint8_t bytes[512];
    for (uint32_t done = 0; done < units;) {
      // A name of 600 units goes out as 256, 256 and 88.
      uint32_t n = units - done < 256 ? units - done : 256;
      for (uint32_t k = 0; k < n; ++k) {
        bytes[2 * k] = uint8_t(text[done + k]);
        bytes[2 * k + 1] = uint8_t(text[done + k] >> 8);
      }
      file->Write(bytes, 2 * n);
      done += n;
    }
  }
  return 0;
}

int32_t QVTStrTagArray::Read(UVOFileObject* file) {
  uint32_t count;
  if (!ReadLE32(file, &count)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t units;
    if (!ReadLE32(file, &units)) return 0;
    if (units == 0) {
      if (AddString(nullptr) < 0) return 1;
      continue;
    }
    // A length beyond what is left of the file is cut-off data: never allocate for it.
    uint64_t length = file->GetLargeLength();
    uint64_t position = file->GetLargePointer();
    uint64_t left = length > position ? length - position : 0;
    // Widened before doubling: 0x80000000 units would wrap to 0 in 32 bits and pass.
    if (uint64_t(units) * 2 > left) return 1;
    auto* name = new QVTWideString;
    if (name == nullptr) return 1;
    char16_t* buffer = name->ReserveBuffer(units);
    if (buffer == nullptr) {
      delete name;
      return 1;
    }
    uint8_t bytes[512];
    for (uint32_t done = 0; done < units;) {
      uint32_t n = units - done < 256 ? units - done : 256;
      if (file->Read(bytes, 2 * n) != 2 * n) {
        delete name;
        return 1;
      }
      for (uint32_t k = 0; k < n; ++k) buffer[done + k] = char16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
      done += n;
    }
    // Must precede AddString, which compares the name to find its slot.
    name->SetLength(int32_t(units));
    // AddString has already deleted the name when it fails.
    if (AddString(name) < 0) return 1;
  }
  return 0;
}
