/*
 * Gives every script value its shared base: script-heap storage, teardown, and default answers for
 * operations a type does not support, which are an error text, null or nothing done. The object's
 * header carries the state the methods share: the newest referrer, a pending replacement and the
 * plug-in record. That record is made on first request, handed out as a table address, and
 * released by the destructor.
 */
#include "script/machine/Object.h"

#include <atomic>

#include "base/GlobalAllocator.h"
#include "base/String.h"
#include "script/machine/Context.h"
#include "script/machine/ScriptRuntime.h"

const char kUndefinedElementText[] = "定義されていない要素参照です。";
const char kUndefinedMethodText[] = "定義されていないメンバ関数の呼び出しです。";
const char kUndefinedSaveText[] = "オブジェクトのシリアル化処理が定義されていません。";
const char kUndefinedLoadText[] = "オブジェクトの再構成処理が定義されていません。";

namespace {
std::atomic<QVTObjectInterfaceFiller> interfaceFiller{nullptr};
}  // namespace

// Affects only records made afterwards, since GetPluginRecord reads the filler once, when it
// creates a record.
void SetObjectInterfaceFiller(QVTObjectInterfaceFiller filler) { interfaceFiller.store(filler); }

UVO_IMPLEMENT_CLASS(QVTObject, UVOObject)

void* QVTObject::operator new(size_t size) noexcept { return ScriptHeapAllocate(size); }
void QVTObject::operator delete(void* memory) { ScriptHeapRelease(memory); }

QVTObject::~QVTObject() {
  if (header.referrerHead != nullptr) QVTObject::DetachReferrer(this);
  if (QVTObject* pending = TakeReplacement()) delete pending;
  if (QVTObjectInterfaceRecord* record = header.pluginRecord) {
    header.pluginRecord = nullptr;
    // Cleared before the release entry runs, so code reaching the owner word through the table
    // finds null instead of a dying object. The record is freed only after that call, which still
    // receives its table.
    record->owner = nullptr;
    if (auto release = reinterpret_cast<QVTObjectInterfaceRelease>(record->table[1])) release(record->table);
    GlobalFree(record);
  }
  header.type = qvtObjectDestroyed;
}

void QVTObject::SetReplacement(QVTObject* object) {
  // Without this test, setting the pending object again would delete it and keep a dangling
  // pointer.
  if (header.replacement == object) return;
  delete header.replacement;
  header.replacement = object;
}

QVTObject* QVTObject::CastByTypeName(const char16_t* typeName) {
  const char16_t* own = GetTypeName();
  if (own == nullptr || typeName == nullptr) return nullptr;
  return CompareWideText(own, typeName) == 0 ? this : nullptr;
}

const char* QVTObject::GetElementIndex(int32_t* index, QVTObject* key) { return kUndefinedElementText; }

QVTObject* QVTObject::GetElement(int32_t index) { return nullptr; }

// Neither stores nor deletes object.
QVTObject* QVTObject::SetElement(int32_t index, QVTObject* object) { return nullptr; }

const char* QVTObject::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  return kUndefinedMethodText;
}

const char* QVTObject::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  // The stack holds a result whether or not the call failed.
  ctx->PushObject(ctx->NewIntegerObject(0));
  return kUndefinedMethodText;
}

void QVTObject::LinkChildren() {}

// Cuts only the links to this object itself; a type with contents has to override it to reach
// them.
void QVTObject::DetachAllReference(QVTContext* ctx) {
  if (header.referrerHead != nullptr) header.referrerHead->DetachReferrer(this);
  header.referrerHead = nullptr;
}

const char* QVTObject::CommitAllReference(QVTContext* ctx) { return nullptr; }

const char* QVTObject::Save(UVOFileObject* stream, QVTContext* ctx) { return kUndefinedSaveText; }

const char* QVTObject::Load(UVOFileObject* stream, QVTContext* ctx) { return kUndefinedLoadText; }

int32_t QVTObject::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) { return 0; }

void QVTObject::DetachReferrer(QVTObject* dying) {
  if (header.referrerHead != nullptr) header.referrerHead->DetachReferrer(dying);
  header.referrerHead = nullptr;
}

QVTObjectInterfaceRecord* QVTObject::GetPluginRecord() {
  if (header.pluginRecord == nullptr) {
    auto* record = static_cast<QVTObjectInterfaceRecord*>(
        GlobalAllocate(sizeof(QVTObjectInterfaceRecord), UVO_HEAP_ZERO_FILL));
    if (record == nullptr) return nullptr;
    record->owner = this;
    header.pluginRecord = record;
    // Runs once owner and header are set, so a filler that asks the object for its record gets
    // this one. With no filler, word 1 stays 0 and the destructor skips the release call.
    if (QVTObjectInterfaceFiller fill = interfaceFiller.load()) fill(record);
  }
  return header.pluginRecord;
}

uintptr_t* QVTObject::TypeFace() {
  QVTObjectInterfaceRecord* record = GetPluginRecord();
  if (record == nullptr) return nullptr;
  // TypeFaceOwner reads this word back from just before the face table.
  record->faceOwner = this;
  return record->face;
}

void* QVTObject::GetInterface(const char16_t* name) {
  if (name == nullptr || CompareWideTextNoCase(name, u"QVT_OBJECT") != 0) return nullptr;
  QVTObjectInterfaceRecord* record = GetPluginRecord();
  // Points two words into the record, past owner and reserved: byte 16 with 8-byte pointers.
  return record != nullptr ? record->table : nullptr;
}
