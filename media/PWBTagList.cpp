/*
 * Turns tagged text into a list of tag and value pairs and back, and reads numbers, dates and
 * points out of the values. ParseText replaces the list while AddTag extends it; both go through
 * Append, which copies the strings into an entry the list owns. Lookups by index go through the
 * name table to a linear search. The pointers they return belong to the entries, so they end with
 * RemoveAll or the next ParseText.
 */
#include "media/PWBTagList.h"

#include "base/StreamWideString.h"

namespace {

// Indexed directly by TagIndex, so names and enumerators must keep the same order.
const char16_t* const kTagNames[PWBTagList::kTagCount] = {
    u"title", u"vocal-player", u"composer", u"arranger", u"source", u"track", u"release-date",
    u"genre", u"rewind-point", u"hot-spot", u"resolution", u"comment", u"words"};

// The end of the line that starts at p: just after its first CR LF pair, or the terminator.
const char16_t* LineEnd(const char16_t* p) {
  for (; *p != 0; ++p)
    if (p[0] == u'\r' && p[1] == u'\n') return p + 2;
  return p;
}

uint32_t Length(const char16_t* p) {
  uint32_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

// Reads a number through the stream's radix look-ahead; false when none stands ahead.
bool ReadNumber(EStreamWideString& stream, int32_t* value) {
  // A negative radix means that no number stands ahead; 0 falls back to decimal.
  const int32_t radix = stream.GetNumberRadix();
  if (radix < 0) return false;
  *value = stream.GetInteger(radix == 0 ? 10 : radix);
  return true;
}

// After blanks, the separator is consumed when it stands next.
bool TakeSeparator(EStreamWideString& stream, char16_t separator) {
  if (stream.SkipSpace() != 0 || stream.GetAt(stream.GetPosition()) != separator) return false;
  stream.SetPosition(stream.GetPosition() + 1);
  return true;
}

}  // namespace

PWBTagList::~PWBTagList() { RemoveAll(); }

void PWBTagList::RemoveAll() {
  for (uint32_t i = entries_.GetSize(); i-- > 0;) delete static_cast<PWBTagEntry*>(entries_.GetAt(i));
  entries_.RemoveAll();
}

const char16_t* PWBTagList::GetTagName(int32_t index) {
  return index >= 0 && index < kTagCount ? kTagNames[index] : nullptr;
}

bool PWBTagList::Append(const char16_t* tag, uint32_t tagLength, const char16_t* value, uint32_t valueLength) {
  auto* entry = new PWBTagEntry;
  if (entry == nullptr) return false;
  if (tagLength != 0) entry->tag = EWideString(tag, int32_t(tagLength));
  if (valueLength != 0) entry->value = EWideString(value, int32_t(valueLength));
  if (entries_.Add(entry) < 0) {
    delete entry;
    return false;
  }
  return true;
}

void PWBTagList::ParseText(const char16_t* text) {
  // Entries are freed before the text is read, so the text must not be a value obtained from this
  // same list.
  RemoveAll();
  if (text == nullptr) return;
  if (text[0] != u'#') {
    Append(kTagNames[kComment], Length(kTagNames[kComment]), text, Length(text));
    return;
  }
  // Each turn starts on a "#": the first character was just tested, and the value loop stops only
  // at a single "#" or the terminator.
  const char16_t* p = text;
  while (*p != 0) {
    // The tag line: blanks after "#", the tag, and the rest of the line, which is ignored.
    const char16_t* tag = p + 1;
    while (*tag != 0 && *tag <= 0x20) ++tag;
    const char16_t* tagEnd = tag;
    while (*tagEnd > 0x20) ++tagEnd;
    p = LineEnd(tagEnd);
    // The value lines, up to a line that begins with a single "#".
    EWideString value;
    while (*p != 0) {
      if (*p == u'#') {
        if (p[1] != u'#') break;
        ++p;
      }
      const char16_t* end = LineEnd(p);
      value += EWideString(p, int32_t(end - p));
      p = end;
    }
    const char16_t* units = value.GetBuffer();
    uint32_t n = value.GetLength();
    while (n > 0 && units[n - 1] <= 0x20) --n;
    // Inner line ends stay and trailing blanks go: the lines "#words", "la", "##1" and an empty
    // one give the tag "words" and the value "la", CR LF, "#1".
    Append(tag, uint32_t(tagEnd - tag), units, n);
  }
}

// Nothing is replaced: adding a tag twice stores two entries, and WriteText puts out both while
// FindTag keeps returning the first.
bool PWBTagList::AddTag(int32_t index, const char16_t* value) {
  const char16_t* name = GetTagName(index);
  if (name == nullptr) return false;
  return Append(name, Length(name), value, value == nullptr ? 0 : Length(value));
}

void PWBTagList::WriteText(EWideString& out) const {
  out = u"\xFEFF";
  for (uint32_t i = 0; i < entries_.GetSize(); ++i) {
    const PWBTagEntry* entry = GetEntry(i);
    out += u'#';
    out += entry->tag;
    out.AppendText(u"\r\n");
    const char16_t* p = entry->value.GetBuffer();
    if (p == nullptr) continue;
    while (*p != 0) {
      // Only a "#" at the start of a line is doubled, as ParseText looks for tags nowhere else:
      // "a#b" goes out unchanged.
      if (*p == u'#') out += u'#';
      const char16_t* end = LineEnd(p);
      out += EWideString(p, int32_t(end - p));
      p = end;
    }
    const uint32_t n = out.GetLength();
    // The next "#" must begin a line. A value without a final CR LF gets one; after an empty value
    // the tag line's own serves.
    if (n < 2 || out.GetAt(n - 2) != u'\r' || out.GetAt(n - 1) != u'\n') out.AppendText(u"\r\n");
  }
}

const PWBTagEntry* PWBTagList::FindEntry(const char16_t* name) const {
  if (name == nullptr) return nullptr;
  for (uint32_t i = 0; i < entries_.GetSize(); ++i) {
    const PWBTagEntry* entry = GetEntry(i);
    const char16_t* tag = entry->tag.GetBuffer();
    if (tag == nullptr ? name[0] == 0 : CompareWideText(tag, name) == 0) return entry;
  }
  return nullptr;
}

const char16_t* PWBTagList::FindTag(const char16_t* name) const {
  const PWBTagEntry* entry = FindEntry(name);
  return entry == nullptr ? nullptr : entry->value.GetBuffer();
}

// A missing tag gives 0, so callers cannot tell it from a stored 0.
int32_t PWBTagList::GetDecimal(int32_t index) const {
  const char16_t* value = GetTagValue(index);
  if (value == nullptr) return 0;
  EStreamWideString stream(value);
  return stream.GetInteger(10);
}

int32_t PWBTagList::GetTrack() const { return GetDecimal(kTrack); }
int32_t PWBTagList::GetRewindPoint() const { return GetDecimal(kRewindPoint); }
int32_t PWBTagList::GetResolution() const { return GetDecimal(kResolution); }

int32_t PWBTagList::GetReleaseDate(int32_t* year, int32_t* month, int32_t* day) const {
  *year = *month = *day = 0;
  const char16_t* value = GetTagValue(kReleaseDate);
  if (value == nullptr) return 1;
  EStreamWideString stream(value);
  // Each step needs the one before it: "2001/5" sets year and month, then returns 1 because no
  // second "/" follows.
  if (!ReadNumber(stream, year) || !TakeSeparator(stream, u'/')) return 1;
  if (!ReadNumber(stream, month) || !TakeSeparator(stream, u'/')) return 1;
  return ReadNumber(stream, day) ? 0 : 1;
}

PWBPoint PWBTagList::GetHotSpot() const {
  PWBPoint point{0, 0};
  const char16_t* value = GetTagValue(kHotSpot);
  if (value == nullptr) return point;
  EStreamWideString stream(value);
  if (ReadNumber(stream, &point.x) && TakeSeparator(stream, u',')) ReadNumber(stream, &point.y);
  return point;
}
