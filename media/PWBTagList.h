// The tagged text of a ZAF file's "descript" record: a line "#tag" names a tag, the lines below it up
// to the next tag line are its value (a value line that begins with "#" is stored as "##..."). Lines
// end with CR LF. A text that does not begin with "#" is one "comment" entry.
#pragma once
#include <cstdint>

#include "base/PtrArray.h"
#include "base/String.h"

struct PWBTagEntry {
  EWideString tag;
  EWideString value;
};

struct PWBPoint {
  int32_t x;
  int32_t y;
};

class PWBTagList {
 public:
  // Indexes of the tag-name table.
  enum TagIndex : int32_t {
    kTitle = 0, kVocalPlayer, kComposer, kArranger, kSource, kTrack, kReleaseDate, kGenre,
    kRewindPoint, kHotSpot, kResolution, kComment, kWords, kTagCount
  };

  PWBTagList() = default;
  PWBTagList(const PWBTagList&) = delete;
  PWBTagList& operator=(const PWBTagList&) = delete;
  ~PWBTagList();

  // The table name of an index, null outside the table.
  static const char16_t* GetTagName(int32_t index);

  // Clears the list and parses a zero-terminated text (null: the list stays empty).
  void ParseText(const char16_t* text);
  // Appends {table name of the index, copy of the value (null: empty)}; false for an index outside
  // the table or without memory.
  bool AddTag(int32_t index, const char16_t* value);
  // The text form, beginning with the byte-order mark U+FEFF.
  void WriteText(EWideString& out) const;
  // The value of the first entry whose tag equals the name exactly, null when none (or empty).
  const char16_t* FindTag(const char16_t* name) const;
  const char16_t* GetTagValue(int32_t index) const { return FindTag(GetTagName(index)); }

  int32_t GetTrack() const;
  int32_t GetRewindPoint() const;
  int32_t GetResolution() const;
  // 0 when the value holds three numbers separated by "/", else 1; what was read before stays.
  int32_t GetReleaseDate(int32_t* year, int32_t* month, int32_t* day) const;
  // "x,y"; {0, 0} without the tag or a number, y = 0 without "," or a second number.
  PWBPoint GetHotSpot() const;

  uint32_t GetCount() const { return entries_.GetSize(); }
  const PWBTagEntry* GetEntry(uint32_t index) const {
    return static_cast<const PWBTagEntry*>(entries_.GetAt(index));
  }
  void RemoveAll();

 private:
  const PWBTagEntry* FindEntry(const char16_t* name) const;
  int32_t GetDecimal(int32_t index) const;
  bool Append(const char16_t* tag, uint32_t tagLength, const char16_t* value, uint32_t valueLength);

  EPtrArray entries_;
};
