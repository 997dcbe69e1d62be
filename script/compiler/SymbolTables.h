// The compiler's tables: name-sorted {name, record} tables that own their records, the label record of
// Goto and Label, and BlockRecord, one open statement block on the compiler's block stack.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/PtrArray.h"
#include "base/String.h"
#include "script/machine/Containers.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/WideString.h"

// Code positions kept in the slots of a pointer array; nothing owned.
class QVTCodePositionList : public EPtrArray {
 public:
  uint32_t GetPosition(uint32_t index) const { return uint32_t(uintptr_t(GetAt(index))); }
  bool AddPosition(uint32_t position) { return Add(reinterpret_cast<void*>(uintptr_t(position))) >= 0; }
};

// Inserts count entries of source from index (cut to its end) at destIndex of dest (cut to its end)
// and removes them from source without deleting them; the name order of two tables of one kind is
// kept when the caller picks the places. False, with both tables unchanged, when dest cannot grow.
inline bool MoveEntries(EPtrArray& dest, uint32_t destIndex, EPtrArray& source, uint32_t index, uint32_t count) {
  if (index >= source.GetSize()) return true;
  if (count > source.GetSize() - index) count = source.GetSize() - index;
  if (destIndex > dest.GetSize()) destIndex = dest.GetSize();
  if (!dest.InsertArray(destIndex, source, index, count)) return false;
  source.RemoveBetween(index, count);
  return true;
}

// One entry of a name-sorted table: the name first, so the entry's address is its name's, and the record
// it owns (deleted before the name).
template <class T>
struct QVTCompilerEntry {
  QVTCompilerEntry(const char16_t* entryName, T* entryObject) : name(entryName), object(entryObject) {}
  QVTCompilerEntry(const QVTCompilerEntry&) = delete;
  QVTCompilerEntry& operator=(const QVTCompilerEntry&) = delete;
  ~QVTCompilerEntry() { delete object; }

  EWideString name;
  T* object;
};

// Entries kept sorted by name in UTF-16 code-unit order, no case folding; each entry owns its record.
template <class T>
class QVTCompilerEntryTable : public EPtrArray {
 public:
  using Entry = QVTCompilerEntry<T>;

  QVTCompilerEntryTable() = default;
  ~QVTCompilerEntryTable() override { DeleteAll(); }

  Entry* GetEntry(uint32_t index) const { return static_cast<Entry*>(GetAt(index)); }

  // Binary search: the index of the equal name (found true), else the place where it would go.
  uint32_t Search(const char16_t* name, bool* found) const {
    uint32_t low = 0, high = GetSize();
    *found = false;
    while (low < high) {
      const uint32_t middle = low + (high - low) / 2;
      const int32_t order = CompareNameWithText(&GetEntry(middle)->name, name);
      if (order == 0) {
        *found = true;
        return middle;
      }
      if (order < 0)
        low = middle + 1;
      else
        high = middle;
    }
    return low;
  }
  // The record of the name (null when absent); its index into indexOut when found and given.
  T* Find(const char16_t* name, int32_t* indexOut = nullptr) const {
    bool found = false;
    const uint32_t at = Search(name, &found);
    if (!found) return nullptr;
    if (indexOut != nullptr) *indexOut = int32_t(at);
    return GetEntry(at)->object;
  }
  // Replaces the record of a present name (the old one deleted) or inserts a new entry in name order.
  // The index; -1 when the table cannot grow (the record is then deleted).
  int32_t Set(const char16_t* name, T* object) {
    bool found = false;
    const uint32_t at = Search(name, &found);
    Entry* entry = found ? GetEntry(at) : nullptr;
    if (entry != nullptr) {
      if (entry->object != object) delete entry->object;
      entry->object = object;
      return int32_t(at);
    }
    entry = new Entry(name, object);
    if (!InsertAt(at, entry)) {
      delete entry;
      return -1;
    }
    return int32_t(at);
  }
  // Deletes count entries from index (cut to the end), last first, and closes the gap.
  void Remove(uint32_t index, uint32_t count = 1) {
    if (index >= GetSize()) return;
    if (count > GetSize() - index) count = GetSize() - index;
    for (uint32_t i = index + count; i-- > index;) {
      Entry* entry = GetEntry(i);
      data_[i] = nullptr;
      delete entry;
    }
    RemoveBetween(index, count);
  }
  void DeleteAll() {
    Remove(0, GetSize());
    RemoveAll();
  }
  // Inserts count entries of source from index at destIndex here, and removes them there undeleted.
  bool Move(uint32_t destIndex, QVTCompilerEntryTable& source, uint32_t index, uint32_t count) {
    return MoveEntries(*this, destIndex, source, index, count);
  }
};

// A label of a function: its code position (-1 until the Label statement is met) and the offset fields of
// the Goto statements that wait for it.
struct LabelRecord {
  int32_t position = -1;
  QVTCodePositionList pendingGotos;
};

// One open statement block; created by the statement that opens it, deleted by the one that closes it.
struct BlockRecord {
  int32_t kind = 0;
  EWideString name;
  uint8_t scopeOnDemand = 0;  // the machine scope is opened by the first local variable
  uint8_t gotoSeen = 0;
  int32_t parameterCount = 0;
  int32_t anchor = 0;
  QVTCodePositionList jumpList;    // offset fields that receive the address of the block's end
  QVTElementArray localPrototypes; // initial objects of the locals, in declaration order
  QVTStrTagArray localNames;       // a name's index is its slot within the block
  QVTCompilerEntryTable<LabelRecord> labels;
};

// Block kinds.
enum QVTBlockKind : int32_t {
  qvtBlockData = 6,
  qvtBlockStructure = 8,
  qvtBlockFunction = 10,
  qvtBlockIf = 12,
  qvtBlockElseIf = 13,
  qvtBlockElse = 14,
  qvtBlockBegin = 16,
  qvtBlockNameSpace = 22,
  qvtBlockTry = 23,
  qvtBlockCatch = 24,
  qvtBlockFor = 27,
  qvtBlockWhile = 29,
  qvtBlockRepeat = 31,
};
