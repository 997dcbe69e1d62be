/*
 * Lets a script name an object, hold a temporary value or stand for an element not yet created. A
 * Reference is empty, bound to a target and linked into its referrer list, owner of its target, or
 * pending on a container and key. Operators and element access go to the target, while Move picks
 * by state whether to forward, take over the source or create the element. The referrer list lets
 * a dying object clear what points at it. Save writes an index path, Load keeps it, and
 * CommitAllReference binds it again once the storage spaces are filled.
 */
#include "script/machine/Reference.h"

#include <atomic>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "script/machine/Containers.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ValueTypes.h"

namespace {

// Errors are returned as pointers to these static texts, with null meaning success, so a caller
// neither frees nor copies them.
const char kNoTargetUnaryText[] = "参照先のないオブジェクトに対して単項演算子を実行しようとしています。";
const char kNoTargetBinaryText[] = "参照先のないオブジェクトに対して二項演算子を実行しようとしています。";
const char kNoTargetCompareText[] = "参照先のないオブジェクトに対して比較演算子を実行しようとしています。";
const char kNoTargetMemberText[] = "参照先のないオブジェクトに対してメンバ変数を参照しようとしています。";
const char kNoTargetMethodText[] = "参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。";
const char kReadFailedText[] = "データの読み込みに失敗しました。";
const char kOutsideStorageText[] = "記憶クラスにないオブジェクトを参照しています。";
const char kBadStorageText[] = "不正な記憶クラスです。";
const char kTargetMissingText[] = "参照先オブジェクトが見つかりません。";

// Shift between the target's method indices and those seen through a Reference: the target's
// method 2 is handed out as 6, and a call of 6 goes back as 2.
constexpr int32_t kOwnMethodCount = 4;
// Longest chain of References that ResolveReference follows; a longer one is taken as a cycle.
constexpr int32_t kMaxResolveSteps = 1024;

std::atomic<QVTStorageSpaceLocator> storageLocator{nullptr};

// Tells a Reference by its header's type code; null and objects of another type both give null, so
// callers need only one test.
QVTReference* AsReference(QVTObject* object) {
  return object != nullptr && object->header.type == qvtObjectReference ? static_cast<QVTReference*>(object)
                                                                         : nullptr;
}

// Splits the value by shifts, so the stored order does not depend on the host: 0x00000102 is
// written as 02 01 00 00.
void WriteU32(UVOFileObject* stream, uint32_t v) {
  uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  stream->Write(bytes, 4);
}

// On a short read the output is left as it was, and the caller decides between a default and an
// error.
bool ReadU32(UVOFileObject* stream, uint32_t* v) {
  uint8_t bytes[4];
  if (stream->Read(bytes, 4) != 4) return false;
  *v = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

// Follows the whole chain of References, not just one step; null when the chain ends in nothing or
// the final object has no plugin record.
void* FaceGetObject(void* table) {
  QVTReference* owner = TypeFaceOwner<QVTReference>(table);
  QVTObject* object = ResolveReference(owner);
  if (object == nullptr) return nullptr;
  QVTObjectInterfaceRecord* record = object->GetPluginRecord();
  return record != nullptr ? record->table : nullptr;
}

// Both tables carry their owner two words before them (the owner word, then a reserved word).
void FaceSetReference(void* table, void* objectTable, void* machineTable) {
  QVTReference* owner = TypeFaceOwner<QVTReference>(table);
  QVTObject* object = objectTable != nullptr ? *reinterpret_cast<QVTObject**>(static_cast<uintptr_t*>(objectTable) - 2)
                                             : nullptr;
  QVTContext* machine =
      machineTable != nullptr ? *reinterpret_cast<QVTContext**>(static_cast<uintptr_t*>(machineTable) - 2) : nullptr;
  owner->SetTarget(object, machine);
}

QVTObject* CreatePooled() { return new QVTReference; }
// Clears without a machine, so a value still owned is deleted without DetachAllReference. The
// index path and storage kind need their own clearing because SetTarget leaves both alone.
void ClearPooled(QVTObject* object) {
  auto* r = static_cast<QVTReference*>(object);
  r->SetTarget(nullptr, nullptr);
  r->ClearIndexPath();
  r->storageKind = qvtStorageNothing;
}

}  // namespace

const QVTPooledType g_ReferencePooledType = {CreatePooled, ClearPooled};

void SetStorageSpaceLocator(QVTStorageSpaceLocator locator) { storageLocator.store(locator); }

QVTObject* GetStorageSpace(QVTContext* ctx, int32_t kind) {
  if (ctx == nullptr || (kind != qvtStorageStack && kind != qvtStorageGlobal && kind != qvtStorageData))
    return nullptr;
  // Loaded once, so that the null test and the call use the same pointer even when another thread
  // registers a locator in between.
  QVTStorageSpaceLocator locate = storageLocator.load();
  return locate != nullptr ? locate(ctx, kind) : nullptr;
}

// Walks target links until an object that is not a Reference. The start counts as step 0, so 1023
// References and their final object still resolve, while one Reference more gives null, as does an
// invalid object on the way.
QVTObject* ResolveReference(QVTObject* object) {
  for (int32_t steps = 0; object != nullptr; ++steps) {
    if (!object->IsValid() || steps == kMaxResolveSteps) return nullptr;
    QVTReference* r = AsReference(object);
    if (r == nullptr) return object;
    object = r->target;
  }
  return nullptr;
}

UVO_IMPLEMENT_CLASS(QVTReference, QVTObject)

QVTReference::~QVTReference() {
  // The linkedTo test covers a pending element, which has no target but still sits in its
  // container's referrer list; left there, the list would point at freed memory.
  if (target != nullptr || linkedTo != nullptr) SetTarget(nullptr, nullptr);
}

// Puts this at the head of owner's list: with A, B in it, the order becomes this, A, B. Unlinking
// first keeps a Reference in one list at a time. The target and container fields are the caller's
// to set.
void QVTReference::Link(QVTObject* owner) {
  Unlink();
  linkedTo = owner;
  nextReferrer = AsReference(owner->header.referrerHead);
  previousReferrer = nullptr;
  if (nextReferrer != nullptr) nextReferrer->previousReferrer = this;
  owner->header.referrerHead = this;
}

void QVTReference::SetPendingElement(QVTObject* holder, int32_t elementKey) {
  // Comes before container and key are set, because SetTarget clears both.
  SetTarget(nullptr, nullptr);
  if (holder == nullptr) return;
  container = holder;
  key = elementKey;
  Link(holder);
}

// Ends the old binding completely before making the new one. The object passed in must not be the
// value owned here or lie inside it, since that value is deleted before the new binding is made.
void QVTReference::SetTarget(QVTObject* object, QVTContext* ctx) {
  if (ownedObject != nullptr) {
    QVTObject* owned = ownedObject;
    // Both fields are cleared before the deletion, so nothing that runs during it can reach the
    // dying value through this Reference.
    ownedObject = nullptr;
    target = nullptr;
    if (ctx != nullptr) owned->DetachAllReference(ctx);
    delete owned;
  }
  Unlink();
  target = nullptr;
  container = nullptr;
  key = 0;
  viaReference = nullptr;
  // A Reference never targets itself.
  target = object != this ? object : nullptr;
  QVTReference* via = AsReference(object);
  // Binding to a Reference R that is bound to an Integer makes the Integer the target and R the
  // via reference. An R that is empty, pending or owner of its value stays the target itself.
  if (via != nullptr && via->target != nullptr && via->ownedObject == nullptr) {
    viaReference = via;
    target = via->target != this ? via->target : nullptr;
  }
  if (target != nullptr) Link(target);
}

// Climbs from the target to its root by the parent links, putting each index in front, then looks
// for the space that is this root. Element 2 of element 5 of the global space collects 2, then 5
// before it, giving the path 5, 2 and kind 3. The parent and index fields of the objects on the
// way must be up to date.
const char* QVTReference::BuildIndexPath(QVTContext* ctx) {
  ClearIndexPath();
  storageKind = qvtStorageNothing;
  // An owned value has no place in a storage space; it succeeds with kind nothing and an empty
  // path, and Save writes the value itself.
  if (ownedObject != nullptr) return nullptr;
  QVTObject* current = target;
  if (current == nullptr) {
    // A pending element has no object to climb from, so its key is added first and ends up last in
    // the path, behind the indices that lead to its container.
    if (container == nullptr) return nullptr;
    current = container;
    AppendIndexPathEntry(key);
  }
  while (current->header.parent != nullptr) {
    // Parents that loop back would never reach a space.
    if (indexPath.GetSize() >= kMaxIndexPathDepth ||
        !indexPath.InsertAt(0, reinterpret_cast<void*>(uintptr_t(uint32_t(current->header.indexInParent))))) {
      ClearIndexPath();
      return kOutsideStorageText;
    }
    current = current->header.parent;
  }
  for (int32_t kind : {int32_t(qvtStorageStack), int32_t(qvtStorageGlobal), int32_t(qvtStorageData)}) {
    QVTObject* space = GetStorageSpace(ctx, kind);
    if (space != nullptr && space == current) {
      storageKind = kind;
      return nullptr;
    }
  }
  ClearIndexPath();
  return kOutsideStorageText;
}

const char16_t* QVTReference::GetTypeName() const { return u"Reference"; }

// A bound Reference gives a copy of its target, not another Reference. A pending one gives a new
// Reference pending on the same element, and an empty one gives an empty Reference.
QVTObject* QVTReference::Duplicate() {
  if (target != nullptr) return target->Duplicate();
  auto* copy = new QVTReference;
  if (copy != nullptr) copy->SetPendingElement(container, key);
  return copy;
}

// Bound, it forwards to the target. Empty, it takes over what the source holds. Pending, it stores
// the value as the missing element and binds to it. When the empty or pending case succeeds
// without forwarding, the source has been taken over or given up, and the caller must not use it
// again.
const char* QVTReference::Move(QVTContext* ctx, QVTObject* source) {
  if (target != nullptr) return target->Move(ctx, source);
  if (container == nullptr) {
    QVTReference* from = AsReference(source);
    // A source that is not a Reference becomes the owned value itself, without a copy. It is not
    // linked, since an owned target is not in a referrer list.
    if (from == nullptr) {
      ownedObject = source;
      target = source;
      return nullptr;
    }
    if (from->ownedObject != nullptr) {
      // The source's value would die with the source: this Reference takes it over.
      ownedObject = from->ownedObject;
      target = ownedObject;
      // Cleared before the source is given up below; otherwise its end would delete the value just
      // taken over.
      from->ownedObject = nullptr;
      from->target = nullptr;
    } else {
      QVTObject* object = from->target;
      if (object != nullptr && ownedObject == nullptr && linkedTo == nullptr && object->header.type != qvtObjectReference) {
        // What SetTarget does for an unlinked Reference that owns nothing and an object that is not
        // a Reference: the object becomes the target and this its newest referrer.
        viaReference = nullptr;
        BindClear(object);
        container = from->container;
        key = from->key;
      } else if (object != nullptr) {
        // The container and key are copied after this call because SetTarget resets them.
        SetTarget(from->target, ctx);
        container = from->container;
        key = from->key;
      } else {
        SetPendingElement(from->container, from->key);
      }
    }
    ctx->DeleteObject(from);
    return nullptr;
  }
  // Copied first because SetTarget clears both fields. The element may have come into being since
  // this Reference was made pending; then it is bound and the move goes to it.
  QVTObject* holder = container;
  int32_t at = key;
  SetTarget(holder->GetElement(at), ctx);
  if (target != nullptr) return target->Move(ctx, source);
  QVTReference* from = AsReference(source);
  QVTObject* value = source;
  // The element gets a copy of what a bound source refers to, not the source Reference; an empty
  // or pending Reference is stored as it is.
  if (from != nullptr && from->target != nullptr) {
    value = from->target->Duplicate();
    if (value == nullptr) {
      SetPendingElement(holder, at);
      return kUndefinedElementText;
    }
  }
  QVTObject* stored = holder->SetElement(at, value);
  if (stored == nullptr) {
    // Nothing was stored: stay pending, and leave the source to the caller.
    if (value != source) delete value;
    SetPendingElement(holder, at);
    return kUndefinedElementText;
  }
  // Only the copy went into the holder in this case, so the source is still to be given up.
  if (value != source) ctx->DeleteObject(source);
  SetTarget(stored, ctx);
  return nullptr;
}

const char* QVTReference::UnaryOperate(QVTContext* ctx, int32_t code) {
  if (target == nullptr) return kNoTargetUnaryText;
  const char* error = target->UnaryOperate(ctx, code);
  // A replacement left on the target by the operator is moved up to this Reference, the object on
  // which the caller invoked the operator.
  if (error == nullptr && target->header.replacement != nullptr) SetReplacement(target->TakeReplacement());
  return error;
}

const char* QVTReference::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  if (target == nullptr) return kNoTargetBinaryText;
  const char* error = target->Operate(ctx, code, operand);
  if (error == nullptr && target->header.replacement != nullptr) SetReplacement(target->TakeReplacement());
  return error;
}

const char* QVTReference::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  if (target == nullptr) return kNoTargetCompareText;
  return target->Compare(ctx, result, code, operand);
}

const char* QVTReference::GetElementIndex(int32_t* index, QVTObject* keyObject) {
  if (target == nullptr) return kNoTargetMemberText;
  return target->GetElementIndex(index, keyObject);
}

QVTObject* QVTReference::GetElement(int32_t index) { return target != nullptr ? target->GetElement(index) : nullptr; }

QVTObject* QVTReference::SetElement(int32_t index, QVTObject* object) {
  return target != nullptr ? target->SetElement(index, object) : nullptr;
}

// Own names are searched first, so they hide a target's methods of the same name and can be found
// even when nothing is bound.
const char* QVTReference::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  *index = FindMethodName(g_ReferenceMethodNameTable, name);
  if (*index >= 0) return nullptr;
  if (target == nullptr) return kNoTargetMethodText;
  const char* error = target->GetMemberFunctionIndex(ctx, index, name);
  *index += kOwnMethodCount;
  return error;
}

const char* QVTReference::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  switch (index) {
    case 0: return CallGetType(ctx, arguments);
    case 1: return CallSetReference(ctx, arguments);
    case 2: return CallDetachReference(ctx, arguments);
    case 3: return CallIsIdentity(ctx, arguments);
    default: break;
  }
  if (target == nullptr) return kNoTargetMethodText;
  return target->CallMemberFunction(ctx, index - kOwnMethodCount, arguments);
}

// Picks the Reference behind this one. Bound through R to an Integer, this has the Integer as
// target and R as via reference, so R is the subject. An R without a target is itself the target
// and is found by the second test.
QVTReference* QVTReference::Subject() {
  if (viaReference != nullptr) return viaReference;
  if (QVTReference* r = AsReference(target)) return r;
  return this;
}

const char* QVTReference::CallGetType(QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  QVTObject* final = ResolveReference(this);
  const char16_t* name = final != nullptr ? final->GetTypeName() : u"";
  QVTObject* text = ctx->NewObject(qvtObjectString);
  if (text != nullptr && name != nullptr) {
    uint32_t n = 0;
    while (name[n] != 0) ++n;
    SetStringValueText(text, name, n);
  }
  return ctx->PushObject(text);
}

const char* QVTReference::CallSetReference(QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return error;
  QVTReference* subject = Subject();
  QVTObject* source = arguments->GetSize() > 1 ? arguments->GetAt(1) : nullptr;
  QVTReference* from = AsReference(source);
  if (source == nullptr) {
    // Must come first: the next call makes the subject forget its via reference.
    if (subject->viaReference != nullptr) subject->viaReference->SetTarget(nullptr, ctx);
    subject->SetTarget(nullptr, ctx);
  } else if (from == nullptr || from->ownedObject != nullptr) {
    subject->SetTarget(source, ctx);
  } else {
    // Copied before the rebinding, since the subject may be the argument itself, and SetTarget
    // would then have cleared these fields.
    QVTObject* holder = from->container;
    int32_t at = from->key;
    if (from->target == nullptr) {
      subject->SetPendingElement(holder, at);
    } else {
      subject->SetTarget(from->target, ctx);
      subject->container = holder;
      subject->key = at;
    }
  }
  return ctx->PushObject(ctx->NewIntegerObject(0));
}

const char* QVTReference::CallDetachReference(QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return error;
  QVTReference* subject = Subject();
  QVTObject* released = subject->ownedObject;
  if (released != nullptr) {
    released->DetachAllReference(ctx);
    // Cleared by hand because SetTarget would delete the value, which is instead pushed as the
    // result. When nothing was owned, a new empty Reference is pushed.
    subject->ownedObject = nullptr;
    subject->target = nullptr;
  }
  subject->Unlink();
  subject->target = nullptr;
  subject->container = nullptr;
  subject->key = 0;
  subject->viaReference = nullptr;
  return ctx->PushObject(released != nullptr ? released : ctx->NewObject(qvtObjectReference));
}

// Compares the final objects of both chains, not the References. A missing argument resolves to
// null, so it counts as identical to a Reference that resolves to nothing.
const char* QVTReference::CallIsIdentity(QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* error = QVTContext::VerifyArgumentCount(arguments, 1, 2)) return error;
  QVTObject* other = ResolveReference(arguments->GetSize() > 1 ? arguments->GetAt(1) : nullptr);
  return ctx->PushObject(ctx->NewIntegerObject(other == ResolveReference(this) ? kScriptTrue : kScriptFalse));
}

void QVTReference::LinkChildren() {
  if (ownedObject == nullptr) return;
  ownedObject->LinkChildren();
  // The owned value hangs below this Reference with index -1, which BuildIndexPath records like
  // any other index and CommitAllReference reads as a step into the owned value. A target merely
  // bound keeps its own parent.
  ownedObject->header.parent = this;
  ownedObject->header.indexInParent = -1;
}

void QVTReference::DetachAllReference(QVTContext* ctx) {
  if (QVTObject* owned = ownedObject) {
    ownedObject = nullptr;
    target = nullptr;
    owned->DetachAllReference(ctx);
    delete owned;
  }
  Unlink();
  target = nullptr;
  container = nullptr;
  key = 0;
  viaReference = nullptr;
  QVTObject::DetachAllReference(ctx);
}

// Walks the path kept by Load with GetElement, so the storage spaces must already hold their
// loaded elements. An owned value has no path of its own here and passes the call on.
const char* QVTReference::CommitAllReference(QVTContext* ctx) {
  if (ownedObject != nullptr) return ownedObject->CommitAllReference(ctx);
  SetTarget(nullptr, nullptr);
  if (storageKind == qvtStorageNothing) return nullptr;
  if (storageKind != qvtStorageStack && storageKind != qvtStorageGlobal && storageKind != qvtStorageData)
    return kBadStorageText;
  QVTObject* current = GetStorageSpace(ctx, storageKind);
  if (current == nullptr) return kTargetMissingText;
  uint32_t n = GetIndexPathLength();
  for (uint32_t i = 0; i < n; ++i) {
    int32_t entry = GetIndexPathEntry(i);
    // Recorded at each step, so that after the last one they name the target's place: for the path
    // 5, 2 the container is element 5 of the space and the key is 2.
    container = current;
    key = entry;
    QVTReference* r = AsReference(current);
    QVTObject* next = r != nullptr && entry == -1 ? r->ownedObject : current->GetElement(entry);
    if (next == nullptr) {
      // Only the last element may be missing: the path then stands for a pending element, which is
      // made pending again. A gap earlier in the path is an error.
      if (i + 1 == n) {
        ClearIndexPath();
        SetPendingElement(current, entry);
        return nullptr;
      }
      container = nullptr;
      key = 0;
      return kTargetMissingText;
    }
    current = next;
  }
  ClearIndexPath();
  if (current == this) return nullptr;
  // Bound directly because SetTarget would reset the container and key just found, and would pass
  // through a bound Reference to its target.
  target = current;
  Link(current);
  return nullptr;
}

const char* QVTReference::Save(UVOFileObject* stream, QVTContext* ctx) {
  // Built before the first write, so a target outside the storage spaces leaves the stream
  // untouched.
  if (const char* error = BuildIndexPath(ctx)) return error;
  uint32_t n = GetIndexPathLength();
  WriteU32(stream, uint32_t(storageKind));
  WriteU32(stream, n);
  for (uint32_t i = 0; i < n; ++i) WriteU32(stream, uint32_t(GetIndexPathEntry(i)));
  ClearIndexPath();
  return ctx->SaveObject(stream, ownedObject);
}

// Reads what Save wrote, but only records the path; the binding waits for CommitAllReference. A
// kind or count that cannot be read counts as 0.
const char* QVTReference::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint32_t kind = 0, n = 0;
  if (!ReadU32(stream, &kind)) kind = 0;
  if (!ReadU32(stream, &n)) n = 0;
  storageKind = int32_t(kind);
  ClearIndexPath();
  // Checked before the loop, so a damaged count cannot make the path grow without limit.
  if (n > kMaxIndexPathDepth) return kReadFailedText;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t entry = 0;
    if (!ReadU32(stream, &entry) || !AppendIndexPathEntry(int32_t(entry))) {
      ClearIndexPath();
      return kReadFailedText;
    }
  }
  SetTarget(nullptr, nullptr);
  QVTObject* loaded = nullptr;
  const char* error = ctx->LoadObject(stream, &loaded);
  if (error != nullptr) {
    delete loaded;
    return error;
  }
  ownedObject = loaded;
  target = loaded;
  return nullptr;
}

int32_t QVTReference::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  if (target == nullptr) {
    out->Write("<null>", 6);
    return 0;
  }
  EString text("Type = ");
  text += EString(target->GetTypeName());
  if (ownedObject != nullptr) {
    text += EString(" : ");
    out->Write(text.GetBuffer(), text.GetLength());
    return ownedObject->DumpObject(out, indent, ctx);
  }
  // A path, once built, replaces the type text, giving for example [global][5][2]; if none can be
  // built, the type text is printed.
  if (BuildIndexPath(ctx) == nullptr) {
    static const char* const kLabels[] = {"[nothing]", "[stack]", "[nothing]", "[global]", "[data]"};
    text = kLabels[storageKind >= 0 && storageKind <= 4 ? storageKind : 0];
    for (uint32_t i = 0; i < GetIndexPathLength(); ++i) {
      text += EString("[");
      text += EString(GetIndexPathEntry(i), 0);
      text += EString("]");
    }
    ClearIndexPath();
  }
  out->Write(text.GetBuffer(), text.GetLength());
  return 0;
}

void QVTReference::DetachReferrer(QVTObject* dying) {
  // Walks the list in order rather than recursing, so a long list cannot exhaust the stack.
  QVTReference* r = this;
  while (r != nullptr && r->linkedTo == dying) {
    // Read before Unlink, which sets nextReferrer to null.
    QVTReference* next = r->nextReferrer;
    r->Unlink();
    r->target = nullptr;
    r->container = nullptr;
    r->key = 0;
    r->viaReference = nullptr;
    r = next;
  }
}

void* QVTReference::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_REFERENCE_INTERFACE") != 0)
    return QVTObject::GetInterface(name);
  return TypeFace(&FaceGetObject, &FaceSetReference);
}
