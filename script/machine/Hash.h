// QVTHash: the script's "Hash", type code 3: members, each a tag (its name) with an owned object or
// nothing, kept sorted by tag in UTF-16 code units (equal tags in arrival order), plus an optional
// default element whose duplicate fills an empty member on first read. Keys are Strings (tags),
// Integers (positions in tag order) or Reals (their text). Structures derive from it and share its
// member table, stored form, dump, reference walks and plug-in table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Containers.h"
#include "script/machine/Object.h"
#include "script/machine/TagTree.h"
#include "script/machine/WideString.h"

// The deepest nesting of Hashes (and structures) inside one another that Load reads and DumpObject
// writes out.
constexpr int32_t kMaxHashNesting = 256;

class QVTHash : public QVTObject {
  UVO_DECLARE_CLASS(QVTHash)

 public:
  QVTHash() { header.type = qvtObjectHash; }
  // The default element, then the members from the last to the first.
  ~QVTHash() override;

  // Typed members for callers that use a Hash as a record of named values. A tag is a terminated text
  // (null is the empty tag); a new member goes behind those of an equal tag.
  //
  // An Integer's value, a Real rounded to nearest (ties to even) and cut to 32 bits, a String read by
  // the text stream's integer reader; the default when the tag is missing, empty or of another type.
  int32_t GetIntegerMember(const char16_t* tag, int32_t defaultValue);
  // A Real's value, an Integer converted, a String read by the real reader; else the default.
  double GetRealMember(const char16_t* tag, double defaultValue);
  // A String's text, an Integer's decimal text or a Real's text; else the default (null: empty).
  void GetStringMember(QVTWideString* text, const char16_t* tag, const char16_t* defaultText);
  // An Integer (Real, String) member is set in place; any other object is replaced by a new value, and
  // a missing tag gets a new member. Null, or an error text when memory is short (nothing changed).
  const char* SetIntegerMember(const char16_t* tag, int32_t value);
  const char* SetRealMember(const char16_t* tag, double value);
  const char* SetStringMember(const char16_t* tag, const char16_t* text);
  // The member of the tag gets object (its old one deleted), or a new member is made; the Hash owns
  // object from now on (it is deleted when no member can be made, with the error text returned).
  const char* SetMember(const char16_t* tag, QVTObject* object);
  // Inserts a copy of every filled member of source, behind equal tags. Everything is duplicated
  // before anything is inserted, so source may be this Hash or lie inside it. False when memory ran
  // short (nothing inserted).
  bool CopyElements(QVTHash* source);

  // The position of a member with this tag (whichever the binary search meets first), -1 for none.
  int32_t FindMember(const char16_t* units, uint32_t count) const;
  // The same; when there is none, *insertAt gets the position a new member of the tag takes.
  int32_t SearchMember(const char16_t* units, uint32_t count, uint32_t* insertAt) const;
  // Inserts a member behind those of an equal tag; its position, or -1 when memory is short (object
  // is then deleted).
  int32_t InsertMember(const char16_t* units, uint32_t count, QVTObject* object);
  // The same at a position the caller found (it must keep the order).
  int32_t InsertMemberAt(uint32_t at, const char16_t* units, uint32_t count, QVTObject* object);
  // Deletes every member, last first, and empties the table; the default element stays.
  void DeleteAllMembers();

  const char16_t* GetTypeName() const override;
  // A new Hash with the filled members duplicated; empty members and the default element are dropped.
  QVTObject* Duplicate() override;
  // From a Hash: the members become copies of the source's (the default element stays this one's).
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  // Add: the operand Hash's members join this one behind equal tags.
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  // String or Real key: the position of its tag, a new empty member when missing. Integer: itself.
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  // The String key's part of GetElementIndex, for a tag of count units (units need no terminator).
  const char* GetTagIndex(int32_t* index, const char16_t* units, uint32_t count);
  // The member's object; an empty one first receives a duplicate of the default element, if any.
  QVTObject* GetElement(int32_t index) override;
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  // u32 count; per member u32 tag length, the tag's units, its object record (0xFFFFFFFF alone for a
  // missing member record); then the default element's record. Little-endian.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  // Reads into new members and takes them only when the whole record is good and sorted.
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // "要素数 = n\r\n", then per member a tab-indented "\t[i] \"tag\" : Type : " line with its dump.
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_HASH_INTERFACE" (exact): the six C entries, owner in the word before the table:
  //   0 uint32_t getLength(table)
  //   1 void* getElement(table, const char16_t* tag)    the member's "QVT_OBJECT" table, null for none
  //   2 void* getTagName(table, int32_t position)       a new String's "QVT_OBJECT" table (caller owns)
  //   3 void remove(table, const char16_t* tag)         4 void removeAll(table)
  //   5 void setDefaultElement(table, void* objectTable) the object itself is taken over
  void* GetInterface(const char16_t* name) override;

  QVTTagTree members;
  QVTObject* defaultElement = nullptr;  // owned; never linked
};
