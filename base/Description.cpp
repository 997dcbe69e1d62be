/*
 * Builds, searches, changes, copies and merges the in-memory tree of tagged nodes. Attribute
 * values are stored as text objects; numbers are formatted on the way in and parsed on the way
 * out. Attribute access goes through one binary search over the sorted list, child access through
 * a linear scan in document order. The path functions walk down one tag at a time and then treat
 * an attribute and a child element's text as two forms of the same value. New nodes are made by
 * CreateNode, and one that cannot be linked into the tree is deleted by the function that made it.
 */
#include "base/Description.h"

#include <cstring>

#include "base/StreamBuffer.h"
#include "base/StreamWideString.h"
#include "base/TextCodec.h"

UVO_IMPLEMENT_CLASS(EDescription, UVOObject)

namespace {

constexpr char16_t kCommentTag[] = u"!--";

// A null text counts as length 0, so a null name or tag behaves like an empty one in the searches
// below.
uint32_t TextLength(const char16_t* text) {
  if (text == nullptr) return 0;
  const char16_t* p = text;
  while (*p != 0) ++p;
  return uint32_t(p - text);
}

// Exact UTF-16 order of two counted texts: the first difference, then the shorter one first.
int32_t CompareRange(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
  uint32_t n = aLength < bLength ? aLength : bLength;
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return aLength == bLength ? 0 : aLength < bLength ? -1 : 1;
}

inline char16_t FoldUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c; }

// The result can be null. Callers must test it, or get their index from FindAttribute, which has
// already ruled that out.
const EWideString* ValueText(const UVOObject* value) {
  if (value == nullptr) return nullptr;
  return static_cast<const EWideString*>(const_cast<UVOObject*>(value)->DynamicCast(EWideString::kClassName));
}

// A null text becomes an empty text object, not a null value, so an attribute set from null is
// present and empty instead of absent.
EWideString* NewValue(const char16_t* text) {
  auto* value = new EWideString(text != nullptr ? text : u"");
  return value;
}

EWideString* NewValue(const EWideString& text) { return new EWideString(text); }

// The text form of an integer attribute: decimal near zero, else hexadecimal with the suffix H. -1,
// the all-ones mask, is written in hexadecimal too (0FFFFFFFFH), as stored documents have it.
EWideString IntegerText(int32_t value) {
  if (value >= -32768 && value <= 32768 && value != -1) return EWideString(value, 0);
  // For example, 65536 gives 00010000H, and -32769 gives FFFF7FFF, which the next step turns into
  // 0FFFF7FFFH.
  EWideString hex(uint32_t(value), 8);
  // A leading letter gets a 0 in front so that the text still starts like a number.
  if (hex.GetAt(0) >= u'A') hex = EWideString(u"0") + hex;
  hex += u'H';
  return hex;
}

EWideString RealText(double value) { return EWideString(value, 0); }

// A text read as a number the way the typed getters read it; false when it is not a number.
bool ReadInteger(const EWideString& text, int32_t* value) {
  // The radix is settled first, because it decides how the digits are read. On false *value is not
  // written, so callers may pass an uninitialized variable but must not use it then.
  EStreamWideString stream(text);
  int32_t radix = stream.GetNumberRadix();
  if (radix < 0) return false;
  *value = stream.GetInteger(radix);
  return true;
}

bool ReadReal(const EWideString& text, double* value) {
  EStreamWideString stream(text);
  int32_t radix = stream.GetNumberRadix();
  if (radix < 0) return false;
  *value = stream.GetReal(radix);
  return true;
}

// Calls visit(component, length) for each non-empty component of a backslash path; stops early when
// visit returns false. False when it stopped early.
template <class Visit>
bool ForEachComponent(const char16_t* path, Visit visit) {
  // A null path has no components and counts as fully visited, so the path functions return the
  // starting node for it, as they do for an empty path.
  if (path == nullptr) return true;
  const char16_t* p = path;
  while (*p != 0) {
    while (*p == u'\\') ++p;
    const char16_t* begin = p;
    while (*p != 0 && *p != u'\\') ++p;
    // The empty check matters for a trailing backslash: "\a\\b\" visits a and b, and the last
    // round finds nothing before the terminator.
    if (p != begin && !visit(begin, uint32_t(p - begin))) return false;
  }
  return true;
}

}  // namespace

// The lengths are compared first, so the text needs no terminator and may be null when length is
// 0. Only a to z are folded; other letters must match exactly.
bool SameTag(const EWideString& tag, const char16_t* text, uint32_t length) {
  if (tag.GetLength() != length) return false;
  const char16_t* t = tag.GetBuffer();
  for (uint32_t i = 0; i < length; ++i) {
    if (FoldUpper(t[i]) != FoldUpper(text[i])) return false;
  }
  return true;
}

// ---- attribute entries ----------------------------------------------------------------------------

EDescription::EAttribute::EAttribute(const char16_t* text, uint32_t length, UVOObject* object)
    : name(length != 0 ? text : nullptr, int32_t(length)), value(object) {
  // An empty name is set explicitly, so it does not depend on what the counted constructor makes
  // of a null text.
  if (length == 0) name = u"";
}

EDescription::EAttribute::~EAttribute() { delete value; }

// Binary search over the half-open range low to high; it needs the list to be sorted. With the
// names A, C, C, D and the text C, the lower bound is 1, the first C, and the upper bound is 3,
// the index of D. An empty list gives 0, and the result can equal count_, so callers must check it
// before reading an entry.
uint32_t EDescription::EAttributeList::Bound(const char16_t* text, uint32_t length, bool upper) const {
  uint32_t low = 0, high = count_;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    const EWideString& name = GetAt(mid)->name;
    int32_t order = CompareRange(name.GetBuffer(), name.GetLength(), text, length);
    if (order < 0 || (upper && order == 0))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// The lower bound is only the place where the name would stand, so the entry there still has to be
// compared for equality.
int32_t EDescription::EAttributeList::Find(const char16_t* name, uint32_t length) const {
  uint32_t at = Bound(name, length, false);
  if (at < count_) {
    const EWideString& found = GetAt(at)->name;
    if (CompareRange(found.GetBuffer(), found.GetLength(), name, length) == 0) return int32_t(at);
  }
  return -1;
}

int32_t EDescription::EAttributeList::Find(const char16_t* name) const { return Find(name, TextLength(name)); }

int32_t EDescription::EAttributeList::SetAt(const char16_t* name, uint32_t length, UVOObject* value) {
  uint32_t at = Bound(name, length, false);
  if (at < count_) {
    EAttribute* entry = GetAt(at);
    if (CompareRange(entry->name.GetBuffer(), entry->name.GetLength(), name, length) == 0) {
      // The old value is deleted before the new one is stored, so value must not be the object
      // this entry already holds.
      delete entry->value;
      entry->value = value;
      return int32_t(at);
    }
  }
  auto* entry = new EAttribute(name, length, value);
  if (entry == nullptr) {
    delete value;
    return -1;
  }
  // From here on the entry owns the value. Deleting the entry on failure deletes the value too,
  // while the branch above has to delete it directly because no entry exists yet.
  if (!InsertAt(at, entry)) {
    delete entry;
    return -1;
  }
  return int32_t(at);
}

int32_t EDescription::EAttributeList::SetAt(const char16_t* name, UVOObject* value) {
  return SetAt(name, TextLength(name), value);
}

int32_t EDescription::EAttributeList::Add(const char16_t* name, UVOObject* value) {
  uint32_t length = TextLength(name);
  // The upper bound places the new entry behind its equals, so repeated names keep the order in
  // which they were added and Find returns the oldest.
  uint32_t at = Bound(name, length, true);
  auto* entry = new EAttribute(name, length, value);
  if (entry == nullptr) {
    delete value;
    return -1;
  }
  if (!InsertAt(at, entry)) {
    delete entry;
    return -1;
  }
  return int32_t(at);
}

// ---- construction ---------------------------------------------------------------------------------

EDescription::EDescription(const EDescription& source) : UVOObject() { CopyFrom(source); }

// Deleting a child runs this destructor again for its own subtree, so the stack depth grows with
// the depth of the tree.
EDescription::~EDescription() {
  children_.DeleteAll();
  attributes_.DeleteAll();
}

// ---- virtual operations ---------------------------------------------------------------------------

EDescription* EDescription::CreateNode() { return new EDescription; }

int32_t EDescription::OnError(const char*) { return 0; }

int32_t EDescription::OnWarning(const char*) { return 0; }

int32_t EDescription::GetAttrInteger(const char16_t* name, int32_t defaultValue) {
  int32_t at = FindAttribute(name);
  int32_t value;
  // FindAttribute gives -1 for a null value as well, which is what allows ValueText to be
  // dereferenced here without a test. The same holds for the two getters below.
  if (at < 0 || !ReadInteger(*ValueText(attributes_.GetAt(uint32_t(at))->value), &value)) return defaultValue;
  return value;
}

double EDescription::GetAttrReal(const char16_t* name, double defaultValue) {
  int32_t at = FindAttribute(name);
  double value;
  if (at < 0 || !ReadReal(*ValueText(attributes_.GetAt(uint32_t(at))->value), &value)) return defaultValue;
  return value;
}

EWideString& EDescription::GetAttrString(EWideString& result, const char16_t* name, const char16_t* defaultValue) {
  int32_t at = FindAttribute(name);
  if (at >= 0)
    result = *ValueText(attributes_.GetAt(uint32_t(at))->value);
  else
    result = defaultValue != nullptr ? defaultValue : u"";
  return result;
}

void EDescription::SetAttrInteger(const char16_t* name, int32_t value) {
  attributes_.SetAt(name, NewValue(IntegerText(value)));
}

void EDescription::SetAttrReal(const char16_t* name, double value) {
  attributes_.SetAt(name, NewValue(RealText(value)));
}

void EDescription::SetAttrString(const char16_t* name, const char16_t* value) {
  attributes_.SetAt(name, NewValue(value));
}

// ---- the node -------------------------------------------------------------------------------------

void EDescription::SetTag(const char16_t* tag) { tag_ = tag != nullptr ? tag : u""; }

void EDescription::SetContents(const char16_t* contents) { contents_ = contents != nullptr ? contents : u""; }

// The text "abc" gives the contents "!--abc-->", and a null text gives "!---->". Attributes and
// children already on the node are left as they are.
void EDescription::SetComment(const char16_t* text) {
  tag_ = kCommentTag;
  contents_ = kCommentTag;
  if (text != nullptr) contents_.AppendText(text);
  contents_.AppendText(u"-->");
}

bool EDescription::IsComment() const { return CompareWideText(tag_.GetBuffer(), kCommentTag) == 0; }

// ---- attributes -----------------------------------------------------------------------------------

int32_t EDescription::FindAttribute(const char16_t* name) const {
  int32_t at = attributes_.Find(name);
  // An entry without a text value is reported as missing, although it still takes up an index in
  // the list.
  if (at >= 0 && ValueText(attributes_.GetAt(uint32_t(at))->value) == nullptr) return -1;
  return at;
}

EWideString& EDescription::GetAttributeName(EWideString& result, uint32_t index) const {
  const EAttribute* entry = attributes_.GetAt(index);
  if (entry != nullptr)
    result = entry->name;
  else
    result = u"";
  return result;
}

EWideString& EDescription::GetAttributeValue(EWideString& result, uint32_t index) const {
  const EAttribute* entry = attributes_.GetAt(index);
  const EWideString* value = entry != nullptr ? ValueText(entry->value) : nullptr;
  if (value != nullptr)
    result = *value;
  else
    result = u"";
  return result;
}

void EDescription::RemoveAttributeAt(uint32_t index) { attributes_.RemoveAt(index); }

// Searches the list itself instead of using FindAttribute, so an entry with a null value is
// removed too.
void EDescription::RemoveAttribute(const char16_t* name) {
  int32_t at = attributes_.Find(name);
  if (at >= 0) attributes_.RemoveAt(uint32_t(at));
}

void EDescription::RemoveAllAttributes() { attributes_.DeleteAll(); }

// ---- children -------------------------------------------------------------------------------------

EDescription* EDescription::FindChild(uint32_t start, const char16_t* tag, int32_t* next) const {
  // A null tag has length 0 and so matches the nodes with an empty tag, the text nodes. To go
  // through all matches, pass *next back as start until it is -1: for the tags a, b, a and a
  // search for a, *next is 1, then 3, then -1.
  uint32_t length = TextLength(tag);
  for (uint32_t i = start; i < children_.GetSize(); ++i) {
    EDescription* child = children_.GetAt(i);
    if (SameTag(child->tag_, tag, length)) {
      if (next != nullptr) *next = int32_t(i + 1);
      return child;
    }
  }
  if (next != nullptr) *next = -1;
  return nullptr;
}

int32_t EDescription::FindChildIndex(uint32_t start, const char16_t* tag) const {
  int32_t next;
  return FindChild(start, tag, &next) != nullptr ? next - 1 : -1;
}

// The start index limits only the search. A new child goes to the end of the list, even when a
// match exists before start.
EDescription* EDescription::FindOrCreateChild(uint32_t start, const char16_t* tag) {
  EDescription* child = FindChild(start, tag);
  if (child != nullptr) return child;
  child = CreateNode();
  if (child == nullptr) return nullptr;
  child->SetTag(tag);
  if (!AppendChild(child)) {
    delete child;
    return nullptr;
  }
  return child;
}

EDescription* EDescription::FindChildByAttribute(uint32_t start, const char16_t* name, const char16_t* value,
                                                 const char16_t* tag, int32_t* next) {
  uint32_t tagLength = TextLength(tag);
  EWideString text;
  for (uint32_t i = start; i < children_.GetSize(); ++i) {
    EDescription* child = children_.GetAt(i);
    // A null tag means any child here, unlike in FindChild, where it selects text nodes.
    if (tag != nullptr && !SameTag(child->tag_, tag, tagLength)) continue;
    bool match = name == nullptr || value == nullptr;
    if (!match) {
      // A missing attribute reads as empty text, so searching for the value "" also finds children
      // that lack the attribute. The virtual getter is used, so a derived class's reading of
      // attributes applies.
      child->GetAttrString(text, name, nullptr);
      match = CompareWideText(text.GetBuffer(), value) == 0;
    }
    if (match) {
      if (next != nullptr) *next = int32_t(i + 1);
      return child;
    }
  }
  if (next != nullptr) *next = -1;
  return nullptr;
}

bool EDescription::AppendChild(EDescription* node) {
  if (node == nullptr || children_.Add(node) < 0) return false;
  // The parent is set only once the list has taken the node, so after a failure the caller's node
  // is unchanged.
  node->parent_ = this;
  return true;
}

bool EDescription::InsertChild(uint32_t index, EDescription* node) {
  if (node == nullptr) return false;
  // With three children, an index of 10 becomes 3, which appends.
  if (index > children_.GetSize()) index = children_.GetSize();
  if (!children_.InsertAt(index, node)) return false;
  node->parent_ = this;
  return true;
}

void EDescription::RemoveChildAt(uint32_t index) { children_.RemoveAt(index); }

void EDescription::RemoveAllChildren() { children_.DeleteAll(); }

EWideString& EDescription::GetChildText(EWideString& result, const char16_t* tag, const char16_t* defaultValue) {
  EDescription* element = tag == nullptr ? this : FindChild(0, tag);
  EDescription* first = element != nullptr ? element->GetChildAt(0) : nullptr;
  // Only the first child is looked at: if a comment or an element comes before the text, the
  // default is returned.
  if (first != nullptr && first->IsTextNode() && first->GetChildCount() == 0)
    result = first->contents_;
  else
    result = defaultValue != nullptr ? defaultValue : u"";
  return result;
}

int32_t EDescription::SetChildText(const char16_t* tag, const char16_t* text) {
  EDescription* element = tag == nullptr ? this : FindOrCreateChild(0, tag);
  if (element == nullptr) return 1;
  // A fresh node has an empty tag, so it already is a text node and passes the check below.
  if (element->GetChildCount() == 0) {
    EDescription* node = CreateNode();
    if (node == nullptr) return 1;
    if (!element->AppendChild(node)) {
      delete node;
      return 1;
    }
  }
  EDescription* first = element->GetChildAt(0);
  if (!first->IsTextNode() || first->GetChildCount() != 0) return 1;
  // Only the first text node is changed; any children after it stay.
  first->SetContents(text);
  return 0;
}

// ---- paths ----------------------------------------------------------------------------------------

EDescription* EDescription::FindChildRange(const char16_t* tag, uint32_t length) const {
  for (uint32_t i = 0; i < children_.GetSize(); ++i) {
    EDescription* child = children_.GetAt(i);
    if (SameTag(child->tag_, tag, length)) return child;
  }
  return nullptr;
}

EDescription* EDescription::FindPath(const char16_t* path) {
  // Each step takes the first child with the tag and never goes back. If the first A has no B but
  // a second A does, the path A\B is not found.
  EDescription* node = this;
  bool found = ForEachComponent(path, [&](const char16_t* tag, uint32_t length) {
    node = node->FindChildRange(tag, length);
    return node != nullptr;
  });
  return found ? node : nullptr;
}

EDescription* EDescription::FindOrCreatePath(const char16_t* path) {
  EDescription* node = this;
  bool made = ForEachComponent(path, [&](const char16_t* tag, uint32_t length) {
    EDescription* child = node->FindChildRange(tag, length);
    if (child == nullptr) {
      // The node the search started from makes the new nodes, at whatever depth they are added, so
      // its class decides theirs.
      child = CreateNode();
      if (child == nullptr) return false;
      // The component is only a counted part of the path, so it is copied into a text of its own
      // before it becomes the tag.
      EWideString name(tag, int32_t(length));
      child->SetTag(name);
      if (!node->AppendChild(child)) {
        delete child;
        return false;
      }
    }
    node = child;
    return true;
  });
  return made ? node : nullptr;
}

EWideString& EDescription::GetValueByPath(EWideString& result, const char16_t* path, const char16_t* name,
                                          const char16_t* defaultValue) {
  EDescription* node = FindPath(path);
  if (node == nullptr) {
    result = defaultValue != nullptr ? defaultValue : u"";
    return result;
  }
  // The attribute wins over a child element of the same name, and it is read from the list
  // directly, not through the virtual GetAttrString.
  int32_t at = node->FindAttribute(name);
  if (at >= 0) {
    result = *ValueText(node->attributes_.GetAt(uint32_t(at))->value);
    return result;
  }
  return node->GetChildText(result, name, defaultValue);
}

int32_t EDescription::GetIntegerByPath(const char16_t* path, const char16_t* name, int32_t defaultValue) {
  EWideString text;
  // The null default turns a missing value into empty text, so the numeric default is used
  // whenever ReadInteger rejects the text.
  GetValueByPath(text, path, name, nullptr);
  int32_t value;
  return ReadInteger(text, &value) ? value : defaultValue;
}

double EDescription::GetRealByPath(const char16_t* path, const char16_t* name, double defaultValue) {
  EWideString text;
  GetValueByPath(text, path, name, nullptr);
  double value;
  return ReadReal(text, &value) ? value : defaultValue;
}

int32_t EDescription::GetBinaryByPath(EStreamBuffer& fifo, const char16_t* path, const char16_t* name) {
  EWideString text;
  GetValueByPath(text, path, name, nullptr);
  if (text.GetLength() == 0) return 0;
  EString narrow(text.GetBuffer(), int32_t(text.GetLength()));
  if (narrow.GetLength() == 0) return 0;
  return Base64Decode(fifo, narrow.GetBuffer());
}

void EDescription::SetValueByPath(const char16_t* path, const char16_t* name, const char16_t* value) {
  EDescription* node = FindOrCreatePath(path);
  if (node == nullptr) return;
  uint32_t length = TextLength(value);
  // A value of 32 characters can still be an attribute, one of 33 cannot. A tab or line break
  // makes even a short value element text.
  bool shortForm = value == nullptr || length <= 32;
  for (uint32_t i = 0; shortForm && i < length; ++i) {
    if (value[i] < 0x20) shortForm = false;
  }
  if (shortForm) {
    // The value moves from element text to an attribute: a child holding at most its text is emptied,
    // and removed when nothing of its own is left.
    int32_t at = node->FindChildIndex(0, name);
    if (at >= 0) {
      EDescription* child = node->GetChildAt(uint32_t(at));
      // A child element with two or more children is left alone; reads still get the new value,
      // because GetValueByPath looks at attributes first.
      if (child->GetChildCount() <= 1) child->RemoveAllChildren();
      if (child->GetAttributeCount() == 0 && child->GetChildCount() == 0) node->RemoveChildAt(uint32_t(at));
    }
    node->SetAttrString(name, value);
    return;
  }
  // The attribute has to go first, since it would hide the new element text from GetValueByPath.
  // The loop also removes repeated names and entries with a null value, which FindAttribute would
  // skip.
  for (int32_t at; (at = node->attributes_.Find(name)) >= 0;) node->attributes_.RemoveAt(uint32_t(at));
  // When the element already starts with something other than plain text, the value is stored as
  // an attribute despite its length, where reads find it first.
  if (node->SetChildText(name, value) == 1) node->SetAttrString(name, value);
}

void EDescription::SetIntegerByPath(const char16_t* path, const char16_t* name, int32_t value) {
  // The temporary text lives until the call returns, so its buffer stays valid. Integer texts have
  // at most ten characters, as in 0FFFFFFFFH, and therefore take the attribute form.
  SetValueByPath(path, name, IntegerText(value).GetBuffer());
}

void EDescription::SetRealByPath(const char16_t* path, const char16_t* name, double value) {
  SetValueByPath(path, name, RealText(value).GetBuffer());
}

void EDescription::SetBinaryByPath(const char16_t* path, const char16_t* name, const void* bytes, uint32_t count) {
  EString text;
  // An encoding failure leaves the tree unchanged. As base64 turns 3 bytes into 4 characters, 24
  // bytes give 32 and can still be an attribute, while 25 bytes exceed the limit and become
  // element text.
  if (Base64Encode(text, bytes, count) != 0) return;
  EWideString wide(text.GetBuffer(), int32_t(text.GetLength()));
  SetValueByPath(path, name, wide.GetBuffer() != nullptr ? wide.GetBuffer() : u"");
}

// ---- copying --------------------------------------------------------------------------------------

bool EDescription::IsAncestorOf(const EDescription* node) const {
  // Follows the parent links upwards, so the cost depends on the depth of the node and not on the
  // size of the subtree.
  for (; node != nullptr; node = node->parent_) {
    if (node == this) return true;
  }
  return false;
}

void EDescription::CopyFrom(const EDescription& source) {
  if (&source == this) return;
  if (IsAncestorOf(&source)) {
    // The source lives in the subtree about to be replaced: copy it out first.
    EDescription copy(source);
    // The temporary is outside this subtree, so the second call takes the normal way and the
    // recursion ends. It also gives the nodes their proper class: while the temporary is
    // constructed, CreateNode is still the base version, but here this node's own override runs.
    CopyFrom(copy);
    return;
  }
  // The parent link is not copied, so this node keeps its place in its own tree.
  tag_ = source.tag_;
  contents_ = source.contents_;
  children_.DeleteAll();
  attributes_.DeleteAll();
  for (uint32_t i = 0; i < source.attributes_.GetSize(); ++i) {
    const EAttribute* entry = source.attributes_.GetAt(i);
    const EWideString* value = ValueText(entry->value);
    // SetAt keeps names unique, so if the source list repeats a name, the last value is the one
    // that remains. A null value is copied as null.
    attributes_.SetAt(entry->name.GetBuffer(), entry->name.GetLength(),
                      value != nullptr ? NewValue(*value) : nullptr);
  }
  for (uint32_t i = 0; i < source.children_.GetSize(); ++i) {
    EDescription* child = CreateNode();
    if (child == nullptr) return;
    // The child is filled before it is linked. If linking fails, this child is dropped whole and
    // the children copied before it remain.
    child->CopyFrom(*source.children_.GetAt(i));
    if (!AppendChild(child)) {
      delete child;
      return;
    }
  }
}

void EDescription::MergeFrom(const EDescription& source) {
  if (&source == this) return;
  if (IsAncestorOf(&source)) {
    // The source lives in the subtree the merge grows: merge from a copy of it.
    EDescription copy(source);
    // Merging straight from a node below this one would read lists that the merge itself is
    // changing; the copy stays fixed.
    MergeFrom(copy);
    return;
  }
  // The contents are replaced even when the source's are empty. The tag is not touched, so the top
  // nodes may have different tags.
  contents_ = source.contents_;
  for (uint32_t i = 0; i < source.attributes_.GetSize(); ++i) {
    const EAttribute* entry = source.attributes_.GetAt(i);
    const EWideString* value = ValueText(entry->value);
    attributes_.SetAt(entry->name.GetBuffer(), entry->name.GetLength(),
                      value != nullptr ? NewValue(*value) : nullptr);
  }
  for (uint32_t i = 0; i < source.children_.GetSize(); ++i) {
    const EDescription* from = source.children_.GetAt(i);
    // Source children with the same tag all merge into the same first match: two item nodes with
    // a="1" and a="2" end as one item with a="2". Text nodes share the empty tag, so the last
    // source text replaces the first own text.
    EDescription* into = FindChildRange(from->tag_.GetBuffer(), from->tag_.GetLength());
    if (into == nullptr) {
      into = CreateNode();
      if (into == nullptr) return;
      // The tag has to be set here because MergeFrom does not copy it, and the search for the next
      // source child of this tag depends on it.
      into->SetTag(from->tag_);
      if (!AppendChild(into)) {
        delete into;
        return;
      }
    }
    into->MergeFrom(*from);
  }
}
