// QVTObject: the base of every value a script can hold. The machine reaches an object only through its
// header and the virtual operations below, in this slot order after the root's four. Operations that
// can fail return an error text (a Shift-JIS message; null for success).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/Object.h"

class QVTContext;
class QVTElementArray;
class EStreamBuffer;
class UVOFileObject;
class QVTObject;

// The type code of the header.
enum QVTObjectType : int32_t {
  qvtObjectDestroyed = -1,
  qvtObjectOther = 0,  // structures, script classes, runtime classes, plug-in objects
  qvtObjectReference = 1,
  qvtObjectArray = 2,  // also the machine's stack and global spaces
  qvtObjectHash = 3,
  qvtObjectInteger = 4,
  qvtObjectReal = 5,
  qvtObjectString = 6,
};

// Codes of the Operate, UnaryOperate and Compare instructions and of compound assignment.
enum QVTUnaryOperator : int32_t { qvtUnaryPlus = 0, qvtUnaryMinus, qvtUnaryBitNot, qvtUnaryLogicalNot };
enum QVTBinaryOperator : int32_t {
  qvtOperatorAdd = 0,
  qvtOperatorSubtract,
  qvtOperatorMultiply,
  qvtOperatorDivide,
  qvtOperatorRemainder,
  qvtOperatorBitAnd,
  qvtOperatorBitOr,
  qvtOperatorBitXor,
  qvtOperatorLogicalAnd,
  qvtOperatorLogicalOr,
};
// The object is the left side: qvtCompareLess means this object is less than the operand.
enum QVTCompareOperator : int32_t {
  qvtCompareNotEqual = 0,
  qvtCompareEqual,
  qvtCompareLess,
  qvtCompareLessEqual,
  qvtCompareGreater,
  qvtCompareGreaterEqual,
};

// Script booleans: every comparison and logical result is one of these; any non-zero value is true.
constexpr int32_t kScriptTrue = -1;
constexpr int32_t kScriptFalse = 0;

// The record behind the "QVT_OBJECT" table handed to plug-ins: the owner word, a reserved word, then
// the table (entry words of our LP64 plug-in ABI: word 0 reserved, word 1 the release entry, the
// further entries after it, the unused words 0). Zero-filled when made, on the global heap.
struct QVTObjectInterfaceRecord {
  QVTObject* owner;
  uintptr_t reserved;
  uintptr_t table[32];
  // The table of the object's own type ("QVT_INTEGER_INTERFACE" and the like), with its owner in
  // the word right before it.
  QVTObject* faceOwner;
  uintptr_t face[6];
};
static_assert(offsetof(QVTObjectInterfaceRecord, table) == 2 * sizeof(void*), "table follows two words");

// Fills the table of a new record; installed by the plug-in object faces (null: the table stays 0).
using QVTObjectInterfaceFiller = void (*)(QVTObjectInterfaceRecord* record);
void SetObjectInterfaceFiller(QVTObjectInterfaceFiller filler);

// The release entry in word 1 of the table, called with the table's address.
using QVTObjectInterfaceRelease = void (*)(void* table);

struct QVTObjectHeader {
  int32_t type = qvtObjectOther;
  int32_t indexInParent = 0;          // -1 for the object a Reference owns
  QVTObject* parent = nullptr;        // the container holding this object as an element
  QVTObject* referrerHead = nullptr;  // the newest QVTReference bound to this object
  QVTObject* replacement = nullptr;   // owned: the new object of a type-changing operation
  QVTObjectInterfaceRecord* pluginRecord = nullptr;  // owned
};

class QVTObject : public UVOObject {
  UVO_DECLARE_CLASS(QVTObject)

 public:
  QVTObject() = default;
  QVTObject(const QVTObject&) = delete;
  QVTObject& operator=(const QVTObject&) = delete;
  // Unbinds the referrers, deletes a pending replacement result and releases the plug-in record; the
  // type code becomes -1.
  ~QVTObject() override;

  // 4: the script type name (UTF-16).
  virtual const char16_t* GetTypeName() const = 0;
  // 5: this object when its type name equals typeName (code units, case-sensitive), else null.
  virtual QVTObject* CastByTypeName(const char16_t* typeName);
  // 6: a new independent copy.
  virtual QVTObject* Duplicate() = 0;
  // 7: assignment; on success the callee owns source, on failure the caller deletes it.
  virtual const char* Move(QVTContext* ctx, QVTObject* source) = 0;
  // 8: in place; a type change leaves the new object in the header's replacement field.
  virtual const char* UnaryOperate(QVTContext* ctx, int32_t code) = 0;
  // 9: this is the left operand, changed in place; ownership of operand as for Move.
  virtual const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) = 0;
  // 10: *result gets a script boolean; the operand is already resolved.
  virtual const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) = 0;
  // 11: a key object to an element index.
  virtual const char* GetElementIndex(int32_t* index, QVTObject* key);
  // 12: the element, or null.
  virtual QVTObject* GetElement(int32_t index);
  // 13: stores object (deleting what it replaces); the object now stored, or null.
  virtual QVTObject* SetElement(int32_t index, QVTObject* object);
  // 14: *index gets the method's index (-1 when unknown).
  virtual const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name);
  // 15: runs the method; the result is pushed on the machine's stack.
  virtual const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments);
  // 16: sets parent and index of every contained object, recursively (before saving).
  virtual void LinkChildren();
  // 17: cuts every Reference link into this object and its contents.
  virtual void DetachAllReference(QVTContext* ctx);
  // 18: rebinds the contained References from their stored paths (after loading).
  virtual const char* CommitAllReference(QVTContext* ctx);
  // 19, 20: the object's own data, without the record around it.
  virtual const char* Save(UVOFileObject* stream, QVTContext* ctx);
  virtual const char* Load(UVOFileObject* stream, QVTContext* ctx);
  // 21: appends a readable text of the value at the given nesting level.
  virtual int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx);
  // 22: the object that goes away is passed down the referrer list; the head is cleared.
  virtual void DetachReferrer(QVTObject* dying);
  // 23: made on the first call.
  virtual QVTObjectInterfaceRecord* GetPluginRecord();
  // 24: the "QVT_OBJECT" table (ASCII case ignored), else null.
  virtual void* GetInterface(const char16_t* name);

  bool IsValid() const { return header.type >= qvtObjectOther && header.type <= qvtObjectString; }
  // Hands the pending replacement result to the caller and clears the field.
  QVTObject* TakeReplacement() {
    QVTObject* r = header.replacement;
    header.replacement = nullptr;
    return r;
  }
  // Stores a replacement result, deleting one that was pending.
  void SetReplacement(QVTObject* object);
  // The table of the object's own type in its plug-in record (made on the first call, as
  // GetPluginRecord makes it), its owner set to this; null when no record could be made. Only a
  // plug-in that asks for the table pays for its room.
  uintptr_t* TypeFace();
  // TypeFace with the type's functions put in its slots in order; null as TypeFace.
  template <class... F>
  void* TypeFace(F... functions) {
    static_assert(sizeof...(F) <= sizeof(QVTObjectInterfaceRecord::face) / sizeof(uintptr_t));
    uintptr_t* table = TypeFace();
    if (table == nullptr) return nullptr;
    size_t slot = 0;
    ((table[slot++] = reinterpret_cast<uintptr_t>(functions)), ...);
    return table;
  }

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}

  QVTObjectHeader header;
};

// The owner of a table TypeFace gave.
template <class T>
T* TypeFaceOwner(void* table) {
  return static_cast<T*>(*reinterpret_cast<QVTObject**>(static_cast<char*>(table) - sizeof(void*)));
}

// The base's texts for slots an object does not support.
extern const char kUndefinedElementText[];      // "定義されていない要素参照です。"
extern const char kUndefinedMethodText[];       // "定義されていないメンバ関数の呼び出しです。"
extern const char kUndefinedSaveText[];         // "オブジェクトのシリアル化処理が定義されていません。"
extern const char kUndefinedLoadText[];         // "オブジェクトの再構成処理が定義されていません。"
