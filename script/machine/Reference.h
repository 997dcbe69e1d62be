// QVTReference: the script's "Reference", type code 1. It names a place: it is bound to an object
// (linked into that object's referrer list), owns a temporary value, or stands for an element that
// does not exist yet (container plus key). For saving, it records the path of element indices from
// one of the machine's storage spaces down to its target, and rebinds from that path after loading.
#pragma once
#include <cstddef>
#include <cstdint>

#include "script/machine/Object.h"
#include "script/machine/StrTagArray.h"

// Where an index path starts: the codes of the machine's storage operand.
enum QVTStorageKind : int32_t {
  qvtStorageNothing = 0,
  qvtStorageStack = 1,
  qvtStorageMember = 2,  // the current object's members; never recorded in a path
  qvtStorageGlobal = 3,
  qvtStorageData = 4,
};

// The deepest index path that is built, saved or restored.
constexpr uint32_t kMaxIndexPathDepth = 4096;

// The machine's storage space object for a kind (its stack object, the image's global and data
// spaces); the machine registers the locator. Null for any other kind, without a machine or locator.
using QVTStorageSpaceLocator = QVTObject* (*)(QVTContext* ctx, int32_t kind);
void SetStorageSpaceLocator(QVTStorageSpaceLocator locator);
QVTObject* GetStorageSpace(QVTContext* ctx, int32_t kind);

class QVTReference : public QVTObject {
  UVO_DECLARE_CLASS(QVTReference)

 public:
  QVTReference() { header.type = qvtObjectReference; }
  // Unbinds without a machine (an owned object is deleted without DetachAllReference).
  ~QVTReference() override;

  // Rebinds to object (null unbinds). A machine given lets an owned object cut its References first.
  // Bound to a Reference that has a target and owns nothing, this one takes that target and keeps
  // the Reference as its via reference.
  void SetTarget(QVTObject* object, QVTContext* ctx);
  // Stands for the element at key of holder, which does not exist yet: unbound, then linked into the
  // holder's referrer list so that the holder's end clears it. Null holder: unbound.
  void SetPendingElement(QVTObject* holder, int32_t elementKey);
  // Fills storageKind and indexPath for the current target or pending element; an error text when
  // the target hangs below none of the storage spaces.
  const char* BuildIndexPath(QVTContext* ctx);

  const char16_t* GetTypeName() const override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  QVTObject* GetElement(int32_t index) override;
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  // Own methods are 0-3; the target's follow from 4.
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  // u32 storage kind, u32 n, n x i32 path entries (little-endian), then the owned object's record.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  void DetachReferrer(QVTObject* dying) override;
  // "QVT_REFERENCE_INTERFACE": entry 0 void* getObject(table) gives the "QVT_OBJECT" table of the
  // object finally denoted; entry 1 void setReference(table, objectTable, machineTable).
  void* GetInterface(const char16_t* name) override;

  // SetTarget (object) for a Reference as the pools hand them out (nothing bound, linked, owned or
  // pending) and an object that is not a Reference: the object becomes the target and this its
  // newest referrer.
  void BindClear(QVTObject* object) {
    target = object;
    linkedTo = object;
    QVTObject* head = object->header.referrerHead;
    nextReferrer = head != nullptr && head->header.type == qvtObjectReference ? static_cast<QVTReference*>(head) : nullptr;
    previousReferrer = nullptr;
    if (nextReferrer != nullptr) nextReferrer->previousReferrer = this;
    object->header.referrerHead = this;
  }
  // The pool's clearing (SetTarget (null), no index path, storage kind nothing) of a Reference that
  // owns no object and has no path buffer; false, with nothing done, for any other.
  bool ClearUnowned() {
    if (ownedObject != nullptr || indexPath.GetData() != nullptr) return false;
    Unlink();
    target = nullptr;
    container = nullptr;
    key = 0;
    viaReference = nullptr;
    storageKind = qvtStorageNothing;
    return true;
  }

  // Path entries as signed 32-bit values, outermost first.
  uint32_t GetIndexPathLength() const { return indexPath.GetSize(); }
  int32_t GetIndexPathEntry(uint32_t i) const { return int32_t(uint32_t(uintptr_t(indexPath.GetAt(i)))); }
  bool AppendIndexPathEntry(int32_t entry) { return indexPath.Add(reinterpret_cast<void*>(uintptr_t(uint32_t(entry)))) >= 0; }
  void ClearIndexPath() { indexPath.RemoveAll(); }

  QVTObject* target = nullptr;
  QVTObject* ownedObject = nullptr;  // when set, target is the same object and is not linked
  QVTObject* container = nullptr;    // a pending element: the object whose element is meant
  int32_t key = 0;                   // and its element index there
  QVTReference* viaReference = nullptr;
  QVTReference* nextReferrer = nullptr;
  QVTReference* previousReferrer = nullptr;  // null for the head of the list
  QVTObject* linkedTo = nullptr;  // whose referrer list this is in: the target, or a pending container
  int32_t storageKind = qvtStorageNothing;
  QVTPtrArray indexPath;

 private:
  void Link(QVTObject* owner);
  void Unlink() {
    if (linkedTo == nullptr) return;
    if (previousReferrer != nullptr) {
      previousReferrer->nextReferrer = nextReferrer;
    } else if (linkedTo->header.referrerHead == this) {
      linkedTo->header.referrerHead = nextReferrer;
    }
    if (nextReferrer != nullptr) nextReferrer->previousReferrer = previousReferrer;
    nextReferrer = nullptr;
    previousReferrer = nullptr;
    linkedTo = nullptr;
  }
  // The Reference the script methods work on.
  QVTReference* Subject();
  const char* CallGetType(QVTContext* ctx, QVTElementArray* arguments);
  const char* CallSetReference(QVTContext* ctx, QVTElementArray* arguments);
  const char* CallDetachReference(QVTContext* ctx, QVTElementArray* arguments);
  const char* CallIsIdentity(QVTContext* ctx, QVTElementArray* arguments);
};
