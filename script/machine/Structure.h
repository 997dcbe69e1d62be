// QVTStructure: the object of a structure or class type declared in a script: a Hash of its member
// variables (type code 0) with the name of its type. A derived type holds its base part in the member
// "parent", through which casts, member look-ups and operators the type lacks are passed on. The
// machine saves it with its type name and recreates it by that name.
#pragma once
#include <cstdint>

#include "script/machine/Hash.h"
#include "script/machine/WideString.h"

// A structure's type name: its units may sit in the structure's own block, behind the object (see
// QVTStructure::New), and move to a buffer of their own when the name is changed. The name is the
// structure's last field, so units held in place start where the name ends; a buffer of its own is
// a heap block elsewhere and never starts there.
class QVTStructureTypeName : public QVTWideString {
 public:
  QVTStructureTypeName() = default;
  explicit QVTStructureTypeName(const char16_t* text) : QVTWideString(text) {}
  // A copy of the text in a buffer of its own.
  QVTStructureTypeName(const QVTStructureTypeName& source) : QVTWideString(source) {}
  QVTStructureTypeName& operator=(const QVTStructureTypeName& source) {
    QVTWideString::operator=(source);
    return *this;
  }
  using QVTWideString::operator=;
  // Units behind the structure go with its block.
  ~QVTStructureTypeName() override {
    if (Embedded()) LetGoOfPlace();
  }
  bool AllocString(uint32_t capacity) override;
  void FreeString() override;

 private:
  friend class QVTStructure;
  // Where units held in the structure's block start: right behind the name.
  const char16_t* PlaceBehind() const { return reinterpret_cast<const char16_t*>(this + 1); }
  bool Embedded() const { return buffer_ != nullptr && buffer_ == PlaceBehind(); }
  // The count units (terminated) behind the name become its text.
  void Embed(char16_t* units, uint32_t count) { HoldInPlace(units, count); }
};

class QVTStructure : public QVTHash {
  UVO_DECLARE_CLASS(QVTStructure)

 public:
  // No members, no default element, the given type name (null: empty).
  explicit QVTStructure(const char16_t* typeName = nullptr);
  ~QVTStructure() override;

  // An empty structure whose type name, the count units (none of them zero), is held in the
  // structure's own block; null when memory is short. With memberRoom, the block also has room for
  // a member table leaf of that many records (QVTTagTree::FillEmptyInPlace) behind the name, and
  // *room gets where it lies. With recordBytes, the block also has that many bytes for member records
  // behind the leaf (QVTTagElement::PlaceCopy), starting 8 bytes off a 16-byte boundary, and *records
  // gets where they start (null when the block cannot hold them so: the records are then made apart).
  static QVTStructure* New(const char16_t* units, uint32_t count, uint32_t memberRoom = 0, void** room = nullptr,
                           size_t recordBytes = 0, void** records = nullptr);
  // New with room in its block for the members its constructor declares one by one (DeclareMember):
  // a leaf of memberRoom records and recordBytes bytes of records (none for 0).
  static QVTStructure* NewForMembers(const char16_t* units, uint32_t count, uint32_t memberRoom, size_t recordBytes);

  // A member declared as a constructor declares it, as SetMember(tag, *object) stores it: the
  // object given is taken (freed through ctx when its copy is held instead) and *object is the
  // member's object now. An Integer or Real that is a new member, while the room NewForMembers gave
  // lasts, gets its record (holding its copy) in the structure's block. Null for success.
  const char* DeclareMember(QVTContext* ctx, const char16_t* tag, QVTObject** object);
  // The bytes the records of the Integer and Real members DeclareMember was given would take in the
  // block (whether they went there or not).
  uint32_t DeclaredRecordBytes() const { return declaredBytes_; }

  // The object of the member "parent", null when there is none or it is empty.
  QVTObject* GetParentPart();

  const char16_t* GetTypeName() const override;
  // This structure when the type names are equal (an empty one matches an empty or null name), else
  // the base part's answer.
  QVTObject* CastByTypeName(const char16_t* name) override;
  // The type name and duplicates of the filled members; empty members and the default element go.
  QVTObject* Duplicate() override;
  // Member-wise assignment from a structure of the same type name (nested structures through their
  // own Move), or from a Hash when the type name is "Hash".
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  // Handed to the base part; without one the operation is not defined.
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  // A String key naming a filled member: its position. Otherwise the base part's index, counted past
  // the own members. Members are never created here.
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  // Own positions first, then the base part's.
  QVTObject* GetElement(int32_t index) override;
  // Stores nothing.
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  // Member functions are image functions named "Type::name"; the Hash's methods are not offered.
  // Without the image's function table only the base part is asked.
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  // The index is a code address of the image.
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;

 private:
  // A copy made as the bytes of this structure's block lie, when the block holds the structure
  // whole (see below), its String members given texts of their own; null otherwise, or when memory
  // is short.
  QVTStructure* CopyOfBlock();

  // The room for records DeclareMember places: where it starts (bytes from the structure's start)
  // and the bytes left; kept small, as every structure carries them. The records end the block, so
  // the two add up to its size (0 for a block of no records). A block holds its structure whole
  // while its type name and its member leaf lie in it, and every member is a record there holding
  // its Integer, Real or String in place (QVTTagElement::HeldIn; a String's text lies apart).
  uint16_t recordAt_ = 0;
  uint16_t recordRoom_ = 0;
  uint32_t declaredBytes_ = 0;

 public:
  // Last, so that units held in place lie right behind it (QVTStructureTypeName::PlaceBehind).
  QVTStructureTypeName typeName;
};
